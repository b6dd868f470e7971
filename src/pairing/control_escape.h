#pragma once
// Network text in the agent's own error lines, made harmless to the terminal.

#include <string>
#include <string_view>

namespace yuntai::pairing {

// `text` with every C0 control character (0x00 to 0x1F) and DEL (0x7F) written as
// "\x" and two upper-case hex digits, so that a server's words cannot move the cursor,
// clear the screen or retitle the window. Bytes from 0x80 up are left alone: they may
// be UTF-8, which the terminal shows as characters.
std::string escape_controls(std::string_view text);

}  // namespace yuntai::pairing
