// The four parts of the mask score, each on a grid built to show it, and the choice of
// the mask.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/qr/codewords.h"
#include "pairing/qr/mask.h"
#include "pairing/qr/segments.h"

namespace yuntai::pairing::qr {
namespace {

using detail::balance_penalty;
using detail::block_penalty;
using detail::build_masked_symbol;
using detail::finder_penalty;
using detail::penalty_score;
using detail::run_penalty;

// Side of a version 1 symbol: 17 + 4 * 1.
constexpr int kSide = 21;

// No two neighbours share a colour, so there are no runs or uniform squares; a test can add one
// feature and see only its penalty.
QrMatrix checkerboard() {
  QrMatrix m(kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) m.set(x, y, (x + y) % 2 == 0);
  return m;
}

// Row y of the grid set from a string of '1' (dark) and '0' (light).
void set_row(QrMatrix& m, int y, const std::string& modules) {
  ASSERT_EQ(modules.size(), static_cast<std::size_t>(kSide));
  for (int x = 0; x < kSide; ++x) m.set(x, y, modules[static_cast<std::size_t>(x)] == '1');
}

TEST(QrPenalty, CheckerboardScoresNothing) {
  const QrMatrix m = checkerboard();
  EXPECT_EQ(run_penalty(m), 0);
  EXPECT_EQ(block_penalty(m), 0);
  EXPECT_EQ(finder_penalty(m), 0);
  // One step is 441 div 20 = 22 modules, and 221 is only 1 away from 441 div 2 = 220, so no whole
  // step is reached.
  EXPECT_EQ(balance_penalty(m), 0);  // 221 of 441 dark
}

// Light runs count like dark ones. In the last row the run reaches the edge with no colour change
// after it, so it has to be scored when the line ends: 7 - 2 = 5.
TEST(QrPenalty, RunsOfSixOrMoreAddLengthLessTwo) {
  struct Case {
    std::string label, row;
    int penalty;
  } const cases[] = {
      {"a run of 5 adds nothing", "111110101010101010101", 0},
      {"a run of 6 adds 4", "111111010101010101010", 4},
      {"a run of 7 adds 5", "111111101010101010101", 5},
      {"runs of 5, 6 and 7", "111110000001111111010", 0 + 4 + 5},
      {"a whole row of 21", "111111111111111111111", 19},
      {"a run that ends the line", "010101010101010000000", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QrMatrix m = checkerboard();
    set_row(m, 10, c.row);  // the columns keep runs of at most 3
    EXPECT_EQ(run_penalty(m), c.penalty);
  }
}

TEST(QrPenalty, EachTwoByTwoSquareAddsThree) {
  QrMatrix m = checkerboard();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) m.set(x, y, true);  // a 3x3 square holds four overlapping ones
  // Squares straddling the edge take in part of row or column 3, which still alternates, so they
  // are never uniform.
  EXPECT_EQ(block_penalty(m), 12);
}

// The pattern 1011101 scores 40 with four light modules before it, four after it, or the end of
// the line right after it. In 000010111011011101000 the first match comes at the eleventh module.
// If the register were then cleared to light, the second 1011101 would seem to follow four light
// modules and the row would score 80.
TEST(QrPenalty, FinderLikePatternsThroughTheShiftRegister) {
  struct Case {
    std::string label, row;
    int penalty;
  } const cases[] = {
      {"light start counts as four light", "101110100000000000000", 40},
      {"both sides light: counted once, the register resets", "000000000010111010000", 40},
      {"after a match the register reads dark", "000010111011011101000", 40},
      {"light after", "000000000110111010000", 40},
      {"only three light either side", "100010111010001000000", 0},
      {"seven at the end of the line", "010101010101011011101", 40},
      {"seven not at the end", "010101010101101110110", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QrMatrix m(kSide);  // light, so every column holds at most one dark module
    set_row(m, 10, c.row);
    EXPECT_EQ(finder_penalty(m), c.penalty);
  }
}

TEST(QrPenalty, FinderLikePatternsInColumnsToo) {
  QrMatrix m(kSide);
  for (int y = 0; y < kSide; ++y)
    m.set(3, y, std::string("101110100000000000000")[static_cast<std::size_t>(y)] == '1');
  EXPECT_EQ(finder_penalty(m), 40);
}

// The penalty is 10 for each whole step of T div 20 between the dark count and T div 2. For 378
// dark the distance is 42, one step, so 10; for 379 it is 41, so 0.
TEST(QrPenalty, BalanceInWholeSteps) {
  // Version 3: T = 841, T div 2 = 420, T div 20 = 42.
  struct Case {
    int dark, penalty;
  } const cases[] = {{379, 0}, {461, 0}, {378, 10}, {462, 10}, {336, 20}, {504, 20}, {0, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dark) + " dark");
    QrMatrix m(29);
    // Fills row by row, so exactly c.dark different modules become dark.
    for (int i = 0; i < c.dark; ++i) m.set(i % 29, i / 29, true);
    EXPECT_EQ(balance_penalty(m), c.penalty);
  }
}

TEST(QrPenalty, ScoreIsTheSumOfTheParts) {
  QrMatrix m(kSide);  // all light
  // 21 rows and 21 columns are each one light run of 21, worth 19.
  EXPECT_EQ(run_penalty(m), 42 * 19);
  EXPECT_EQ(block_penalty(m), 20 * 20 * 3);
  EXPECT_EQ(finder_penalty(m), 0);
  // 0 dark is 220 away from 220, ten steps of 22.
  EXPECT_EQ(balance_penalty(m), 100);
  EXPECT_EQ(penalty_score(m), 42 * 19 + 1200 + 100);
}

struct SymbolCodewords {
  int version;
  std::vector<std::uint8_t> interleaved;
};

SymbolCodewords codewords_of(const std::string& text) {
  Result<EncodedStream> stream = encode_stream(text);
  EXPECT_TRUE(stream) << text;
  // The empty codeword list makes the caller's assertion stop the test before any symbol is built.
  if (!stream) return {1, {}};
  const int version = stream->version;
  return {version,
          interleave_with_error_correction(
              complete_stream(std::move(stream->bits), data_capacity_bits(version)), version)};
}

// Compares colours only, not which modules are function modules. The loops use the side of `a`, so
// both matrices must come from the same version.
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
    SCOPED_TRACE(text);
    const SymbolCodewords codewords = codewords_of(text);
    ASSERT_FALSE(codewords.interleaved.empty());
    int best_mask = 0, best_score = 0;
    for (int mask = 0; mask <= 7; ++mask) {
      const int score =
          penalty_score(build_masked_symbol(codewords.version, codewords.interleaved, mask));
      // The strict comparison keeps the earlier mask on a tie; mask 0 sets the starting score.
      if (mask == 0 || score < best_score) best_mask = mask, best_score = score;
    }
    const MaskedSymbol chosen = choose_mask(codewords.version, codewords.interleaved);
    EXPECT_EQ(chosen.mask, best_mask);
    EXPECT_EQ(chosen.score, best_score);
    // Mask and score could be right while the matrix still carried marks of another trial, so the
    // modules are compared as well.
    EXPECT_TRUE(same_modules(
        chosen.matrix, build_masked_symbol(codewords.version, codewords.interleaved, best_mask)));
  }
}

}  // namespace
}  // namespace yuntai::pairing::qr
