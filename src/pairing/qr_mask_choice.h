#pragma once
// Building the symbol with each of the eight masks and keeping the best scored.

#include <cstdint>
#include <vector>

#include "pairing/qr_matrix.h"

namespace yuntai::pairing::qr {

// The complete symbol of a version (1..40) for its interleaved codewords, masked with
// mask 0..7 and carrying that mask's format information.
QrMatrix build_masked_symbol(int version, const std::vector<std::uint8_t>& codewords, int mask);

struct MaskedSymbol {
  int mask;
  int score;
  QrMatrix matrix;
};

// The symbol with the lowest penalty score; the lower mask wins a tie.
MaskedSymbol choose_mask(int version, const std::vector<std::uint8_t>& codewords);

}  // namespace yuntai::pairing::qr
