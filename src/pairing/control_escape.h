#pragma once
// Network text in the agent's own error lines, made harmless to the terminal.

#include <string>
#include <string_view>

namespace yuntai::pairing {

// `text` with every control character written as "\x" and two upper-case hex digits a
// byte, so that a server's words cannot move the cursor, clear the screen or retitle the
// window: the C0 controls (0x00 to 0x1F), DEL (0x7F) and the C1 controls, both as UTF-8
// characters (U+0080 to U+009F, two bytes each) and as lone bytes 0x80 to 0x9F outside
// any valid UTF-8 character, which a terminal in an 8-bit mode would obey. Everything
// else is left alone: valid UTF-8 shows as characters, and other stray bytes as
// replacement marks or Latin-1 letters, none of which a terminal acts on.
std::string escape_controls(std::string_view text);

}  // namespace yuntai::pairing
