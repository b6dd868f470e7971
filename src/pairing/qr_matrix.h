#pragma once
// The module grid of one symbol, with a mark on every module of a function pattern.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yuntai::pairing::qr {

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

}  // namespace yuntai::pairing::qr
