#pragma once
// The pieces of a log line that take some care: the time stamp and the quoted message.
// Pure text functions, so that they can be checked on fixed inputs.

#include <chrono>
#include <string>
#include <string_view>

namespace yuntai::service {

// `when` in the process's local time zone as RFC 3339 with one to nine digits of
// fraction, trailing zeros (and a bare dot) dropped, then "Z" for a zero offset or
// +hh:mm / -hh:mm.
void append_rfc3339_local(std::string& out, std::chrono::system_clock::time_point when);

// `text` in double quotes: \" and \\; printable characters (non-ASCII included) as they
// are; \a \b \f \n \r \t \v; other controls and DEL as \xhh; bytes outside valid UTF-8
// as \xhh; other non-printable characters as \uhhhh or \Uhhhhhhhh.
void append_quoted(std::string& out, std::string_view text);

// Details for tests follow; not part of the interface.
namespace detail {

// The time stamp at a given offset, `utc_offset_seconds` east of UTC, so that it can be
// checked without depending on the machine's time zone.
void append_rfc3339(std::string& out, std::chrono::system_clock::time_point when,
                    long utc_offset_seconds);

}  // namespace detail

}  // namespace yuntai::service
