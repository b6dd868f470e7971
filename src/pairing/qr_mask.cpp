/*
 * Evaluates the mask formulas module by module and flips with them just the modules that are not
 * marked as function patterns.
 */
#include "pairing/qr_mask.h"

#include <cassert>

namespace yuntai::pairing::qr {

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
    // Neither remainder can be negative, so the sum is 0 just when 6 divides i * j, as for i = 2,
    // j = 3.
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

void apply_mask(QrMatrix& m, int mask) {
  assert(mask >= 0 && mask <= 7);
  for (int y = 0; y < m.side(); ++y)
    for (int x = 0; x < m.side(); ++x)
      if (!m.is_function(x, y) && mask_inverts(mask, x, y)) m.flip(x, y);
}

}  // namespace yuntai::pairing::qr
