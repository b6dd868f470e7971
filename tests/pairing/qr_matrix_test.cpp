// Function patterns, format and version bits, placement and mask choice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/qr_codewords.h"
#include "pairing/qr_function_patterns.h"
#include "pairing/qr_mask_choice.h"
#include "pairing/qr_penalty.h"
#include "pairing/qr_version_choice.h"
#include "pairing/qr_version_table.h"

namespace yuntai::pairing::qr {
namespace {

TEST(QrFunctionPatterns, FormatAndVersionBits) {
  // Level M, masks 0 to 7, as listed in the standard.
  const std::uint32_t expected[8] = {0b101010000010010, 0b101000100100101, 0b101111001111100,
                                     0b101101101001011, 0b100010111111001, 0b100000011001110,
                                     0b100111110010111, 0b100101010100000};
  for (int mask = 0; mask <= 7; ++mask)
    EXPECT_EQ(format_bits(mask), expected[mask]) << "mask " << mask;
  EXPECT_EQ(version_bits(7), 0x07C94u);
  EXPECT_EQ(version_bits(8), 0x085BCu);
  EXPECT_EQ(version_bits(21), 0x15683u);
  EXPECT_EQ(version_bits(40), 0x28C69u);
}

// Whatever the function patterns leave free must hold exactly the codewords and the
// remainder bits: a misplaced alignment pattern or reserved area changes the count.
TEST(QrFunctionPatterns, FreeModulesHoldCodewordsAndRemainder) {
  for (int v = 1; v <= 40; ++v) {
    const QrMatrix m = draw_function_patterns(v);
    int free = 0;
    for (int y = 0; y < m.side(); ++y)
      for (int x = 0; x < m.side(); ++x) free += m.is_function(x, y) ? 0 : 1;
    EXPECT_EQ(free, total_codewords(v) * 8 + remainder_bits(v)) << "version " << v;
    EXPECT_TRUE(m.dark(8, 4 * v + 9)) << "dark module, version " << v;
  }
}

std::vector<std::uint8_t> codewords_of(const std::string& text, int& version) {
  const EncodedStream stream = encode_stream(text);
  version = stream.version;
  return interleave_with_error_correction(complete_stream(stream.bits, data_capacity_bits(version)),
                                          version);
}

bool same_modules(const QrMatrix& a, const QrMatrix& b) {
  for (int y = 0; y < a.side(); ++y)
    for (int x = 0; x < a.side(); ++x)
      if (a.dark(x, y) != b.dark(x, y)) return false;
  return true;
}

// The chosen symbol is the one of lowest score among the eight built afresh, the lower
// mask winning a tie; undoing each trial mask must leave no trace.
TEST(QrMaskChoice, LowestScoreLowerMaskOnTies) {
  for (const std::string text :
       {"HELLO WORLD", "aHR0cDovLzEuMi4zLjQ6MTMyMy8=", "0000000000000000"}) {
    int version = 0;
    const auto codewords = codewords_of(text, version);
    int best_mask = 0, best_score = 0;
    for (int mask = 0; mask <= 7; ++mask) {
      const int score = penalty_score(build_masked_symbol(version, codewords, mask));
      if (mask == 0 || score < best_score) best_mask = mask, best_score = score;
    }
    const MaskedSymbol chosen = choose_mask(version, codewords);
    EXPECT_EQ(chosen.mask, best_mask) << text;
    EXPECT_EQ(chosen.score, best_score) << text;
    EXPECT_TRUE(same_modules(chosen.matrix, build_masked_symbol(version, codewords, best_mask)))
        << text;
  }
}

}  // namespace
}  // namespace yuntai::pairing::qr
