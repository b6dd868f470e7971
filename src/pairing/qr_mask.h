#pragma once
// The eight data mask patterns of the standard.

#include "pairing/qr_matrix.h"

namespace yuntai::pairing::qr {

// Whether mask 0..7 inverts the module in column x, row y.
bool mask_inverts(int mask, int x, int y);

// Inverts every module outside the function patterns where the mask says so.
// Applying the same mask twice restores the matrix.
void apply_mask(QrMatrix& matrix, int mask);

}  // namespace yuntai::pairing::qr
