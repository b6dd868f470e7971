#pragma once
// Console lines: operands joined by one blank, ended by one line feed, written to
// standard output with a single write(2) so that concurrent lines never mix.
// A failed write is ignored: the agent keeps running when nobody reads its output.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace yuntai {

// Writes `text` to standard output in one write(2) call (retrying only the
// unwritten tail after a short write or EINTR). Errors are swallowed.
void write_stdout(std::string_view text) noexcept;

// Joins the operands with one blank, appends a line feed and writes the result with
// one write(2). Integers are passed already formatted (see decimal()).
void console_line(std::initializer_list<std::string_view> operands) noexcept;

// Decimal text of an integer, for console operands.
std::string decimal(std::int64_t value);

}  // namespace yuntai
