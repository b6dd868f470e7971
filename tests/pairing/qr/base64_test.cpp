// Base64 of the binding ID: RFC 4648 standard alphabet, padded.

#include <gtest/gtest.h>

#include <string>

#include "pairing/qr/base64.h"

namespace yuntai::pairing {
namespace {

TEST(Base64, RfcVectorsBindingIdsAndHighBytes) {
  // Three bytes become four characters; one byte left over ends in "==", two in "=". For FF FE the
  // 6-bit groups are 63, 63 and 56, hence "//4=".
  struct Case {
    std::string bytes, text;
  } const cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"http://1.2.3.4:1323/", "aHR0cDovLzEuMi4zLjQ6MTMyMy8="},
      {"http://123.123.123.123:1323/", "aHR0cDovLzEyMy4xMjMuMTIzLjEyMzoxMzIzLw=="},
      {"http://:1323/", "aHR0cDovLzoxMzIzLw=="},
      {"http://1.2.3.4\n:1323/", "aHR0cDovLzEuMi4zLjQKOjEzMjMv"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"\xff\xfe", "//4="},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("expected \"" + c.text + "\"");
    EXPECT_EQ(base64_encode(c.bytes), c.text);
  }
}

TEST(Base64, LongInputHasNoLineBreaks) {
  // 3000 bytes are 1000 whole groups, so 4000 characters without padding; a line feed anywhere
  // would also raise the size.
  const std::string text = base64_encode(std::string(3000, 'x'));
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace yuntai::pairing
