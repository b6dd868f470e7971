// Base64 of the binding ID: RFC 4648 standard alphabet, padded; and the binding IDs that
// fit a QR symbol.

#include <gtest/gtest.h>

#include <string>

#include "pairing/base64.h"
#include "pairing/qr/symbol.h"

namespace yuntai::pairing {
namespace {

TEST(Base64, RfcVectorsBindingIdsAndHighBytes) {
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
  const std::string text = base64_encode(std::string(3000, 'x'));
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// The binding ID of an address text of up to 1,733 bytes fits a symbol whatever the
// bytes are (as one byte segment it fills version 40 to 18,644 bits); one more may not.
std::string binding_id(const std::string& address) {
  return base64_encode("http://" + address + ":1323/");
}

TEST(QrBindingId, AddressTextsUpTo1733BytesFit) {
  std::string random(1733, '\0');
  unsigned seed = 12345;
  for (char& c : random) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  struct Case {
    std::string label, address;
  } const cases[] = {
      {"letters", std::string(1733, 'x')},
      {"0xFF bytes", std::string(1733, '\xff')},
      {"digits", std::string(1733, '9')},
      {"pseudo-random bytes", random},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<QrBitmap> bitmap = build_qr_bitmap(binding_id(c.address));
    EXPECT_TRUE(bitmap) << bitmap.error().text;
  }
}

TEST(QrBindingId, AddressTextOf1734BytesMayNotFit) {
  const Result<QrBitmap> bitmap = build_qr_bitmap(binding_id(std::string(1734, 'x')));
  ASSERT_FALSE(bitmap);
  EXPECT_EQ(bitmap.error().text, "content too long to encode");
}

}  // namespace
}  // namespace yuntai::pairing
