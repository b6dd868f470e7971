#include "pairing/qr/mask.h"

#include <cassert>
#include <cstdlib>
#include <optional>

namespace yuntai::pairing::qr {

// ---- Mask patterns ----

namespace {

// Whether mask 0..7 inverts the module in column x, row y.
bool mask_inverts(int mask, int x, int y) {
  const int i = y, j = x;  // the standard's row and column
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    case 7:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
  assert(false && "mask out of range");
  return false;
}

// Inverts every module outside the function patterns where the mask says so.
// Applying the same mask twice restores the matrix.
void apply_mask(QrMatrix& m, int mask) {
  assert(mask >= 0 && mask <= 7);
  for (int y = 0; y < m.side(); ++y)
    for (int x = 0; x < m.side(); ++x)
      if (!m.is_function(x, y) && mask_inverts(mask, x, y)) m.flip(x, y);
}

}  // namespace

// ---- Penalty score ----

namespace {

// Module `index` of row `line` (horizontal) or of column `line` (vertical).
bool module_on_line(const QrMatrix& m, bool horizontal, int line, int index) {
  return horizontal ? m.dark(index, line) : m.dark(line, index);
}

int line_run_penalty(const QrMatrix& m, bool horizontal, int line) {
  const auto excess = [](int run) { return run >= 6 ? run - 2 : 0; };
  int penalty = 0, run = 0;
  bool colour = false;
  for (int i = 0; i < m.side(); ++i) {
    const bool dark = module_on_line(m, horizontal, line, i);
    if (i > 0 && dark == colour) {
      ++run;
      continue;
    }
    penalty += excess(run);
    run = 1;
    colour = dark;
  }
  return penalty + excess(run);
}

// The register holds the latest modules in its low bits, the newest lowest (dark = 1).
int line_finder_penalty(const QrMatrix& m, bool horizontal, int line) {
  constexpr std::uint32_t kLast11 = 0x7FF, kLast7 = 0x7F;
  constexpr std::uint32_t kLightThenFinder = 0b0000'1011101;  // 4 light, then 1:1:3:1:1
  constexpr std::uint32_t kFinderThenLight = 0b1011101'0000;  // 1:1:3:1:1, then 4 light
  constexpr std::uint32_t kFinder = 0b1011101;
  constexpr std::uint32_t kAfterMatch = 0xFF;  // eight dark entries, light before them
  int penalty = 0;
  std::uint32_t reg = 0;
  for (int i = 0; i < m.side(); ++i) {
    reg = ((reg << 1) | (module_on_line(m, horizontal, line, i) ? 1u : 0u)) & kLast11;
    const bool last = i + 1 == m.side();
    if (reg == kLightThenFinder || reg == kFinderThenLight || (last && (reg & kLast7) == kFinder)) {
      penalty += 40;
      reg = kAfterMatch;
    }
  }
  return penalty;
}

template <typename LinePenalty>
int sum_over_lines(const QrMatrix& m, LinePenalty line_penalty) {
  int total = 0;
  for (int line = 0; line < m.side(); ++line) total += line_penalty(m, true, line);
  for (int line = 0; line < m.side(); ++line) total += line_penalty(m, false, line);
  return total;
}

}  // namespace

namespace detail {

int run_penalty(const QrMatrix& m) { return sum_over_lines(m, line_run_penalty); }

int finder_penalty(const QrMatrix& m) { return sum_over_lines(m, line_finder_penalty); }

int block_penalty(const QrMatrix& m) {
  int penalty = 0;
  for (int y = 0; y + 1 < m.side(); ++y)
    for (int x = 0; x + 1 < m.side(); ++x) {
      const bool c = m.dark(x, y);
      if (m.dark(x + 1, y) == c && m.dark(x, y + 1) == c && m.dark(x + 1, y + 1) == c) penalty += 3;
    }
  return penalty;
}

int balance_penalty(const QrMatrix& m) {
  const int total = m.side() * m.side();
  int dark = 0;
  for (int y = 0; y < m.side(); ++y)
    for (int x = 0; x < m.side(); ++x) dark += m.dark(x, y) ? 1 : 0;
  return 10 * (std::abs(total / 2 - dark) / (total / 20));
}

int penalty_score(const QrMatrix& m) {
  return run_penalty(m) + block_penalty(m) + finder_penalty(m) + balance_penalty(m);
}

}  // namespace detail

// ---- Mask choice ----

namespace {

QrMatrix unmasked_symbol(int version, const std::vector<std::uint8_t>& codewords) {
  QrMatrix m = draw_function_patterns(version);
  place_codewords(m, codewords);
  return m;
}

}  // namespace

namespace detail {

QrMatrix build_masked_symbol(int version, const std::vector<std::uint8_t>& codewords, int mask) {
  QrMatrix m = unmasked_symbol(version, codewords);
  apply_mask(m, mask);
  draw_format_bits(m, mask);
  return m;
}

}  // namespace detail

MaskedSymbol choose_mask(int version, const std::vector<std::uint8_t>& codewords) {
  QrMatrix m = unmasked_symbol(version, codewords);
  std::optional<MaskedSymbol> best;
  for (int mask = 0; mask <= 7; ++mask) {
    apply_mask(m, mask);
    draw_format_bits(m, mask);
    const int score = detail::penalty_score(m);
    if (!best || score < best->score) best = MaskedSymbol{mask, score, m};
    apply_mask(m, mask);  // a mask applied twice cancels out
  }
  return *best;
}

}  // namespace yuntai::pairing::qr
