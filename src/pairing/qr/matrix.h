#pragma once
// The encoder's third step: the module grid of a symbol, its function patterns and the
// codeword bits placed around them.
//
// Sections, in the order the encoder uses them:
//   Module grid        dark or light modules, and which of them belong to function
//                      patterns (so that placement and masks pass over them)
//   Function patterns  finders with separators, timing, alignment, format and version
//                      information, the dark module
//   Placement          the codeword bits in the standard's zig-zag order
// Details for tests: format and version bits, alignment pattern centres.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yuntai::pairing::qr {

// ---- Module grid ----

class QrMatrix {
 public:
  explicit QrMatrix(int side)
      : side_(side), dark_(static_cast<std::size_t>(side) * side, 0), function_(dark_.size(), 0) {
    assert(side >= 21 && side <= 177);
  }
  int side() const { return side_; }
  // x is the column, y the row, both in [0, side).
  bool dark(int x, int y) const { return dark_[at(x, y)] != 0; }
  bool is_function(int x, int y) const { return function_[at(x, y)] != 0; }
  void set(int x, int y, bool dark) { dark_[at(x, y)] = dark ? 1 : 0; }
  void set_function(int x, int y, bool dark) {
    set(x, y, dark);
    function_[at(x, y)] = 1;
  }
  void flip(int x, int y) { dark_[at(x, y)] ^= 1; }

 private:
  std::size_t at(int x, int y) const {
    assert(x >= 0 && x < side_ && y >= 0 && y < side_);
    return static_cast<std::size_t>(y) * side_ + x;
  }
  int side_;
  std::vector<std::uint8_t> dark_;
  std::vector<std::uint8_t> function_;
};

// ---- Function patterns ----

// A blank symbol of the version (1..40), side 4 * version + 17, with every function
// pattern drawn and the format-information modules reserved (written for mask 0 until
// draw_format_bits).
QrMatrix draw_function_patterns(int version);

// Writes both copies of the format information for level M and a mask in 0..7.
void draw_format_bits(QrMatrix& matrix, int mask);

// ---- Placement ----

// Two-module-wide columns from the right edge, upward and downward in turn, right
// module first, skipping the vertical timing column and every function module. The
// modules left after the last codeword bit are the remainder bits and stay light.
void place_codewords(QrMatrix& matrix, const std::vector<std::uint8_t>& codewords);

// Details for tests follow; not part of the interface.
namespace detail {

// The 15 format bits for level M and a mask in 0..7, BCH-protected and masked with 0x5412.
std::uint32_t format_bits(int mask);

// The 18 version bits for a version in 7..40, BCH-protected.
std::uint32_t version_bits(int version);

// Row and column centres of the alignment patterns, ascending; empty for version 1.
std::vector<int> alignment_centres(int version);

}  // namespace detail
}  // namespace yuntai::pairing::qr
