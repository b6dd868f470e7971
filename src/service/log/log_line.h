#pragma once
// The pieces of a service log line, as pure text so that they can be checked on fixed
// inputs: the levels with their names and colours, the time stamp, the quoted message
// and colour codes around a text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace yuntai::service {

// ---- Levels: their numbers, the names written and their colours ----

enum class Level : std::uint8_t {
  unconditional = 0,  // written whatever the threshold
  debug = 1,
  info = 2,
  warn = 3,
  error = 4,
  off = 5,
  panic = 6,
  fatal = 7,
};

inline constexpr int kLevelCount = 8;

struct LevelLook {
  std::string_view name;
  std::string_view colour;  // SGR code, empty for none
};

inline constexpr LevelLook kLevelLooks[kLevelCount] = {
    {"-", ""},       {"DEBUG", "34"}, {"INFO", "32"},    {"WARN", "33"},
    {"ERROR", "31"}, {"", ""},        {"PANIC", "33;4"}, {"FATAL", "31;4"},
};

// ---- The time stamp and the quoted message ----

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

// ---- Colour ----

// Appends `text`, wrapped in ESC[<code>m ... ESC[0m when `on` and `code` is not empty.
void append_painted(std::string& out, std::string_view code, std::string_view text, bool on);

}  // namespace yuntai::service
