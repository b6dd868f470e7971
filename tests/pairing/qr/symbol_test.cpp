// The whole encoder: symbol sizes and the build errors.

#include <gtest/gtest.h>

#include <string>

#include "pairing/qr/symbol.h"

namespace yuntai::pairing {
namespace {

// A symbol of version v has 4v + 17 modules a side, and the quiet zone adds four at each edge: 21
// + 8 = 29 for version 1, 177 + 8 = 185 for version 40.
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

// Version 40 holds 18,672 data bits. With a 20-bit header, 2,331 letters take 18,668 and 2,332
// take 18,676. 70,000 exceeds the 16-bit length field, hence the different error.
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

}  // namespace
}  // namespace yuntai::pairing
