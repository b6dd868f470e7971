#include "pairing/control_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace yuntai::pairing {
namespace {

using namespace std::string_literals;

TEST(EscapeControls, WritesControlCharactersAsHexAndLeavesTheRest) {
  const struct {
    const char* name;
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
      {"raw bytes from 0x80 stay", "\x80\x9b\x9f\xff", "\x80\x9b\x9f\xff"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_controls(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace yuntai::pairing
