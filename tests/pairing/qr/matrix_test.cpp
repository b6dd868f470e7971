// Function patterns, format and version bits, alignment centres, placement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/qr/matrix.h"
#include "pairing/qr/segments.h"

namespace yuntai::pairing::qr {
namespace {

using detail::alignment_centres;
using detail::format_bits;
using detail::version_bits;

TEST(QrFunctionPatterns, FormatBitsOfEachMask) {
  // Level M, masks 0 to 7, as listed in the standard.
  const std::uint32_t expected[8] = {0b101010000010010, 0b101000100100101, 0b101111001111100,
                                     0b101101101001011, 0b100010111111001, 0b100000011001110,
                                     0b100111110010111, 0b100101010100000};
  for (int mask = 0; mask <= 7; ++mask) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    EXPECT_EQ(format_bits(mask), expected[mask]);
  }
}

TEST(QrFunctionPatterns, VersionBits) {
  const std::pair<int, std::uint32_t> cases[] = {
      {7, 0x07C94u}, {8, 0x085BCu}, {21, 0x15683u}, {40, 0x28C69u}};
  for (const auto& [version, bits] : cases) {
    SCOPED_TRACE("version " + std::to_string(version));
    EXPECT_EQ(version_bits(version), bits);
  }
}

TEST(QrFunctionPatterns, AlignmentCentres) {
  const std::pair<int, std::vector<int>> cases[] = {
      {1, {}},
      {2, {6, 18}},
      {7, {6, 22, 38}},
      {14, {6, 26, 46, 66}},
      {22, {6, 26, 50, 74, 98}},
      {32, {6, 34, 60, 86, 112, 138}},
      {36, {6, 24, 50, 76, 102, 128, 154}},
      {40, {6, 30, 58, 86, 114, 142, 170}},
  };
  for (const auto& [version, centres] : cases) {
    SCOPED_TRACE("version " + std::to_string(version));
    EXPECT_EQ(alignment_centres(version), centres);
  }
}

// Whatever the function patterns leave free must hold exactly the codewords and the
// remainder bits: a misplaced alignment pattern or reserved area changes the count.
TEST(QrFunctionPatterns, FreeModulesHoldCodewordsAndRemainder) {
  for (int v = 1; v <= 40; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    const QrMatrix m = draw_function_patterns(v);
    int free = 0;
    for (int y = 0; y < m.side(); ++y)
      for (int x = 0; x < m.side(); ++x) free += m.is_function(x, y) ? 0 : 1;
    EXPECT_EQ(free, total_codewords(v) * 8 + detail::remainder_bits(v));
    EXPECT_TRUE(m.dark(8, 4 * v + 9)) << "dark module";
  }
}

// Upward in the rightmost pair of columns, the right module of each pair first.
TEST(QrPlacement, FirstBitsFromTheBottomRightCorner) {
  QrMatrix m = draw_function_patterns(2);
  std::vector<std::uint8_t> codewords(static_cast<std::size_t>(total_codewords(2)), 0);
  codewords[0] = 0b1010'0000;
  place_codewords(m, codewords);
  const int last = m.side() - 1;
  EXPECT_TRUE(m.dark(last, last));
  EXPECT_FALSE(m.dark(last - 1, last));
  EXPECT_TRUE(m.dark(last, last - 1));
  EXPECT_FALSE(m.dark(last - 1, last - 1));
}

// With every codeword bit dark, the free modules left light are the remainder bits.
TEST(QrPlacement, EveryBitPlacedAndTheRemainderLeftLight) {
  for (const int v : {1, 2, 7, 14, 21, 40}) {
    SCOPED_TRACE("version " + std::to_string(v));
    QrMatrix m = draw_function_patterns(v);
    place_codewords(m,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(total_codewords(v)), 0xFF));
    int dark = 0, light = 0;
    for (int y = 0; y < m.side(); ++y)
      for (int x = 0; x < m.side(); ++x)
        if (!m.is_function(x, y)) ++(m.dark(x, y) ? dark : light);
    EXPECT_EQ(dark, total_codewords(v) * 8);
    EXPECT_EQ(light, detail::remainder_bits(v));
  }
}

}  // namespace
}  // namespace yuntai::pairing::qr
