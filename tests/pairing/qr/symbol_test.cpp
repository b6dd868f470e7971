// The whole encoder: symbol sizes, the build errors and the binding IDs that fit.

#include <gtest/gtest.h>

#include <string>

#include "pairing/qr/base64.h"
#include "pairing/qr/symbol.h"

namespace yuntai::pairing {
namespace {

TEST(QrSymbol, BitmapSideIsTheSymbolsAndTheQuietZone) {
  struct Case {
    std::string label, text;
    int side;
  } const cases[] = {
      {"HELLO WORLD, version 1", "HELLO WORLD", 29},
      {"binding ID of 1.2.3.4, version 3", "aHR0cDovLzEuMi4zLjQ6MTMyMy8=", 37},
      {"2,331 letters, version 40", std::string(2331, 'a'), 185},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<QrBitmap> bitmap = build_qr_bitmap(c.text);
    ASSERT_TRUE(bitmap) << bitmap.error().text;
    EXPECT_EQ(bitmap->side(), c.side);
  }
}

TEST(QrSymbol, BuildErrors) {
  struct Case {
    std::string label, text, error;
  } const cases[] = {
      {"empty", "", "no data to encode"},
      {"2,332 letters", std::string(2332, 'a'), "content too long to encode"},
      {"70,000 letters", std::string(70000, 'a'), "length too long to be represented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<QrBitmap> bitmap = build_qr_bitmap(c.text);
    ASSERT_FALSE(bitmap);
    EXPECT_EQ(bitmap.error().text, c.error);
  }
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
