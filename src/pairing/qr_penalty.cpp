/*
 * Scores a symbol as the sum of four independent penalties. The run and finder penalties scan
 * single lines, and sum_over_lines applies either scan to every row and then every column; the
 * block and balance penalties read the grid directly. Nothing here changes the matrix.
 */
#include "pairing/qr_penalty.h"

#include <cstdint>
#include <cstdlib>

namespace yuntai::pairing::qr {
namespace {

// Module `index` of row `line` (horizontal) or of column `line` (vertical).
bool module_on_line(const QrMatrix& m, bool horizontal, int line, int index) {
  return horizontal ? m.dark(index, line) : m.dark(line, index);
}

int line_run_penalty(const QrMatrix& m, bool horizontal, int line) {
  // A run of 5 costs nothing, 6 costs 4 and 7 costs 5. The empty run flushed at the first module
  // adds 0.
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
  // The last run meets no colour change, so it is added here.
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
  // Starting at zero makes the modules before the edge count as light: a finder at the very start
  // of a line matches after seven modules.
  std::uint32_t reg = 0;
  for (int i = 0; i < m.side(); ++i) {
    reg = ((reg << 1) | (module_on_line(m, horizontal, line, i) ? 1u : 0u)) & kLast11;
    const bool last = i + 1 == m.side();
    // At the far edge a finder counts without four light modules after it.
    if (reg == kLightThenFinder || reg == kFinderThenLight || (last && (reg & kLast7) == kFinder)) {
      penalty += 40;
      // Without this reset, a finder with four light modules on both sides would score 80 instead
      // of 40.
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
  // Both divisions round down: with side 21, T/2 is 220 and T/20 is 22, so 263 dark modules give
  // 43 / 22 = 1 and a penalty of 10.
  return 10 * (std::abs(total / 2 - dark) / (total / 20));
}

int penalty_score(const QrMatrix& m) {
  return run_penalty(m) + block_penalty(m) + finder_penalty(m) + balance_penalty(m);
}

}  // namespace yuntai::pairing::qr
