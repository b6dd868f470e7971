#include "pairing/qr/matrix.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "pairing/qr/segments.h"

namespace yuntai::pairing::qr {
namespace {

bool bit_of(std::uint32_t value, int index) { return ((value >> index) & 1) != 0; }

// Remainder of data * x^degree divided by the generator polynomial over GF(2).
std::uint32_t bch_remainder(std::uint32_t data, std::uint32_t generator, int degree) {
  std::uint32_t rem = data << degree;
  for (int i = 31; i >= degree; --i)
    if (bit_of(rem, i)) rem ^= generator << (i - degree);
  return rem;
}

int symbol_side(int version) {
  assert(version >= kMinVersion && version <= kMaxVersion);
  return 4 * version + 17;
}

}  // namespace

// ---- Function patterns ----

namespace detail {

std::uint32_t format_bits(int mask) {
  assert(mask >= 0 && mask <= 7);
  constexpr std::uint32_t kLevelM = 0b00;
  const std::uint32_t data = (kLevelM << 3) | static_cast<std::uint32_t>(mask);
  return ((data << 10) | bch_remainder(data, 0x537, 10)) ^ 0x5412;
}

std::uint32_t version_bits(int version) {
  assert(version >= 7 && version <= kMaxVersion);
  const auto data = static_cast<std::uint32_t>(version);
  return (data << 12) | bch_remainder(data, 0x1F25, 12);
}

std::vector<int> alignment_centres(int version) {
  assert(version >= kMinVersion && version <= kMaxVersion);
  if (version == 1) return {};
  // The first centre is always 6 and the last 7 modules from the far edge; the ones
  // between are evenly spaced by an even step, counted back from the last.
  const int count = version / 7 + 2;
  const int step = (version * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
  std::vector<int> centres(static_cast<std::size_t>(count));
  centres[0] = 6;
  for (int i = count - 1, centre = symbol_side(version) - 7; i >= 1; --i, centre -= step)
    centres[static_cast<std::size_t>(i)] = centre;
  return centres;
}

}  // namespace detail

namespace {

// A 7x7 finder centred at (cx, cy) with its light separator, clipped to the symbol.
void draw_finder(QrMatrix& m, int cx, int cy) {
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      const int x = cx + dx, y = cy + dy;
      if (x < 0 || y < 0 || x >= m.side() || y >= m.side()) continue;
      const int ring = std::max(std::abs(dx), std::abs(dy));
      m.set_function(x, y, ring != 2 && ring != 4);
    }
}

// A 5x5 alignment pattern centred at (cx, cy).
void draw_alignment(QrMatrix& m, int cx, int cy) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      m.set_function(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
}

void draw_timing(QrMatrix& m) {
  for (int i = 0; i < m.side(); ++i) {
    m.set_function(6, i, i % 2 == 0);
    m.set_function(i, 6, i % 2 == 0);
  }
}

void draw_alignments(QrMatrix& m, int version) {
  const std::vector<int> centres = detail::alignment_centres(version);
  const std::size_t last = centres.size() - 1;
  for (std::size_t i = 0; i < centres.size(); ++i)
    for (std::size_t j = 0; j < centres.size(); ++j) {
      // The three corners taken by finder patterns get none.
      const bool on_finder = (i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0);
      if (!on_finder) draw_alignment(m, centres[i], centres[j]);
    }
}

// Two 6x3 copies: bottom left (columns 0..5) and top right (rows 0..5).
void draw_version_bits(QrMatrix& m, int version) {
  const std::uint32_t bits = detail::version_bits(version);
  for (int i = 0; i < 18; ++i) {
    const int near = i / 3, far = m.side() - 11 + i % 3;
    m.set_function(far, near, bit_of(bits, i));
    m.set_function(near, far, bit_of(bits, i));
  }
}

}  // namespace

void draw_format_bits(QrMatrix& m, int mask) {
  const std::uint32_t bits = detail::format_bits(mask);
  const int side = m.side();
  // Around the top-left finder: down column 8 (skipping the timing row), then left
  // along row 8 (skipping the timing column).
  for (int i = 0; i <= 5; ++i) m.set_function(8, i, bit_of(bits, i));
  m.set_function(8, 7, bit_of(bits, 6));
  m.set_function(8, 8, bit_of(bits, 7));
  m.set_function(7, 8, bit_of(bits, 8));
  for (int i = 9; i < 15; ++i) m.set_function(14 - i, 8, bit_of(bits, i));
  // The second copy: row 8 under the top-right finder, column 8 beside the bottom-left.
  for (int i = 0; i < 8; ++i) m.set_function(side - 1 - i, 8, bit_of(bits, i));
  for (int i = 8; i < 15; ++i) m.set_function(8, side - 15 + i, bit_of(bits, i));
  m.set_function(8, side - 8, true);  // the dark module, column 8, row 4V + 9
}

QrMatrix draw_function_patterns(int version) {
  QrMatrix m(symbol_side(version));
  draw_timing(m);
  draw_finder(m, 3, 3);
  draw_finder(m, m.side() - 4, 3);
  draw_finder(m, 3, m.side() - 4);
  draw_alignments(m, version);
  draw_format_bits(m, 0);
  if (version >= 7) draw_version_bits(m, version);
  return m;
}

// ---- Placement ----

void place_codewords(QrMatrix& m, const std::vector<std::uint8_t>& codewords) {
  const std::size_t total_bits = codewords.size() * 8;
  const int side = m.side();
  std::size_t next = 0;
  bool upward = true;
  for (int right = side - 1; right >= 1; right -= 2, upward = !upward) {
    if (right == 6) right = 5;  // the timing column is never half of a pair
    for (int step = 0; step < side; ++step) {
      const int y = upward ? side - 1 - step : step;
      for (int x = right; x >= right - 1; --x) {
        if (m.is_function(x, y)) continue;
        if (next < total_bits) {
          m.set(x, y, ((codewords[next / 8] >> (7 - next % 8)) & 1) != 0);
          ++next;
        }
      }
    }
  }
  assert(next == total_bits);
}

}  // namespace yuntai::pairing::qr
