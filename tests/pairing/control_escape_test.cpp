/*
 * Checks the escaping that keeps control characters in foreign text from acting on a terminal. C0,
 * DEL and C1 controls become \xHH with upper-case digits, while printable text, valid UTF-8 and
 * other stray bytes pass unchanged. Backslashes are not doubled, so the result cannot be turned
 * back into the input.
 */
#include "pairing/control_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace yuntai::pairing {
namespace {

using namespace std::string_literals;

TEST(EscapeControls, WritesC0C1AndDelAsHexAndLeavesTheRest) {
  const struct {
    const char* name;
    // Whether a byte from 80 to 9F is a control depends on its neighbours. In E6 97 9B the 9B ends
    // a valid character and stays; in E6 9B followed by "!" the character is cut short, so the 9B
    // stands alone and is escaped. U+009B is itself a control, so both of its bytes, C2 9B, are
    // escaped.
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text", "bad redirect location \"gopher://x/\"",
       "bad redirect location \"gopher://x/\""},
      {"clear screen", "\x1b[2J", "\\x1B[2J"},
      {"window title", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"NUL", "a\0b"s, "a\\x00b"},
      {"tab, line feed, carriage return", "\t\n\r", "\\x09\\x0A\\x0D"},
      {"last C0 and first printable", "\x1f ", "\\x1F "},
      {"DEL", "\x7f", "\\x7F"},
      {"tilde and backslash stay", "~\\", "~\\"},
      {"UTF-8 stays", "无法读取响应", "无法读取响应"},
      {"CSI as UTF-8", "a\u009b2Jb", "a\\xC2\\x9B2Jb"},
      {"NEL as UTF-8", "\u0085", "\\xC2\\x85"},
      {"first and last C1 as UTF-8", "\u0080\u009f", "\\xC2\\x80\\xC2\\x9F"},
      {"first character past C1 stays", "\u00a0\u00e9", "\u00a0\u00e9"},
      {"lone CSI byte (hide the cursor)", "\x9b?25l", "\\x9B?25l"},
      {"lone C1 bytes at both ends of the range", "\x80\x9f", "\\x80\\x9F"},
      {"other stray bytes stay", "\xa0\xc0\xff", "\xa0\xc0\xff"},
      {"C1 byte after a cut-short character", "\xe6\x9b!", "\xe6\\x9B!"},
      {"C1 byte ending a valid character stays", "\xe6\x97\x9b", "\xe6\x97\x9b"},
      {"lead byte at the end stays", "\xc2", "\xc2"},
      {"overlong form of ESC", "\xc0\x9b", "\xc0\\x9B"},
      {"continuation bytes inside characters stay", "\u201b\u2085", "\u201b\u2085"},
      {"four-byte character stays", "\U0001F600", "\U0001F600"},
      {"surrogate encoded as UTF-8 is no character", "\xed\xa0\x80", "\xed\xa0\\x80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_controls(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace yuntai::pairing
