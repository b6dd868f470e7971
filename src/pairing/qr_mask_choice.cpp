/*
 * Lays out patterns and codewords once, then tries the masks in turn on that one matrix, undoing
 * each before the next.
 */
#include "pairing/qr_mask_choice.h"

#include <optional>

#include "pairing/qr_function_patterns.h"
#include "pairing/qr_mask.h"
#include "pairing/qr_penalty.h"
#include "pairing/qr_placement.h"

namespace yuntai::pairing::qr {
namespace {

QrMatrix unmasked_symbol(int version, const std::vector<std::uint8_t>& codewords) {
  QrMatrix m = draw_function_patterns(version);
  // Placement skips modules by their function mark, so the patterns must be drawn first.
  place_codewords(m, codewords);
  return m;
}

}  // namespace

QrMatrix build_masked_symbol(int version, const std::vector<std::uint8_t>& codewords, int mask) {
  QrMatrix m = unmasked_symbol(version, codewords);
  apply_mask(m, mask);
  draw_format_bits(m, mask);
  return m;
}

MaskedSymbol choose_mask(int version, const std::vector<std::uint8_t>& codewords) {
  QrMatrix m = unmasked_symbol(version, codewords);
  std::optional<MaskedSymbol> best;
  for (int mask = 0; mask <= 7; ++mask) {
    apply_mask(m, mask);
    // The format modules count in the score, so they are written before it is taken; the next pass
    // overwrites them.
    draw_format_bits(m, mask);
    const int score = penalty_score(m);
    // Copies the matrix while the mask is still on it.
    if (!best || score < best->score) best = MaskedSymbol{mask, score, m};
    apply_mask(m, mask);  // a mask applied twice cancels out
  }
  return *best;
}

}  // namespace yuntai::pairing::qr
