#pragma once
// Colour on standard output: on only when it is a terminal.

#include <string>
#include <string_view>

namespace yuntai::service {

// The terminal test: the terminal-attributes query (TCGETS) on descriptor 1 succeeds.
bool stdout_is_terminal() noexcept;

// Appends `text`, wrapped in ESC[<code>m ... ESC[0m when `on` and `code` is not empty.
void append_painted(std::string& out, std::string_view code, std::string_view text, bool on);

}  // namespace yuntai::service
