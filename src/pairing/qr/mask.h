#pragma once
// The encoder's fourth step: the symbol built with each of the eight masks, scored,
// and the best one kept.
//
// Sections, in the order the encoder uses them:
//   Mask choice  every mask tried on the placed symbol, the lowest penalty score kept
// Details for tests: the symbol built with one given mask; the penalty score and its
// four parts (runs, blocks, finder-like patterns, balance), quiet zone excluded.

#include <cstdint>
#include <vector>

#include "pairing/qr/matrix.h"

namespace yuntai::pairing::qr {

// ---- Mask choice ----

struct MaskedSymbol {
  int mask;
  int score;
  QrMatrix matrix;
};

// The complete symbol of a version (1..40) for its interleaved codewords with the
// lowest penalty score; the lower mask wins a tie.
MaskedSymbol choose_mask(int version, const std::vector<std::uint8_t>& codewords);

// Details for tests follow; not part of the interface.
namespace detail {

// The complete symbol of a version (1..40) for its interleaved codewords, masked with
// mask 0..7 and carrying that mask's format information.
QrMatrix build_masked_symbol(int version, const std::vector<std::uint8_t>& codewords, int mask);

// The score by which a mask is chosen, lower is better: the sum of the four parts.
int penalty_score(const QrMatrix& matrix);

// Each maximal run of n >= 6 modules of one colour in a row or column adds n - 2.
int run_penalty(const QrMatrix& matrix);

// Each 2x2 square of one colour adds 3; squares may overlap.
int block_penalty(const QrMatrix& matrix);

// Each finder-like pattern seen by the 11-module shift register adds 40.
int finder_penalty(const QrMatrix& matrix);

// 10 for every whole T/20 modules by which the dark count is off T/2.
int balance_penalty(const QrMatrix& matrix);

}  // namespace detail
}  // namespace yuntai::pairing::qr
