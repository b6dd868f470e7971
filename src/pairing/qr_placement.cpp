/*
 * Walks the symbol in column pairs and writes codeword bits into the free modules.
 */
#include "pairing/qr_placement.h"

#include <cassert>
#include <cstddef>

namespace yuntai::pairing::qr {

void place_codewords(QrMatrix& m, const std::vector<std::uint8_t>& codewords) {
  const std::size_t total_bits = codewords.size() * 8;
  const int side = m.side();
  std::size_t next = 0;
  bool upward = true;
  for (int right = side - 1; right >= 1; right -= 2, upward = !upward) {
    // The side is odd, so `right` runs through even values down to 8, then 5, 3 and 1, which still
    // covers column 0.
    if (right == 6) right = 5;  // the timing column is never half of a pair
    for (int step = 0; step < side; ++step) {
      const int y = upward ? side - 1 - step : step;
      for (int x = right; x >= right - 1; --x) {
        if (m.is_function(x, y)) continue;
        if (next < total_bits) {
          // Highest bit first: bit 10 is bit 5 of codeword 1.
          m.set(x, y, ((codewords[next / 8] >> (7 - next % 8)) & 1) != 0);
          ++next;
        }
      }
    }
  }
  assert(next == total_bits);
}

}  // namespace yuntai::pairing::qr
