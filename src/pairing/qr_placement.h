#pragma once
// Zig-zag placement of the codeword bits into the modules not taken by function patterns.

#include <cstdint>
#include <vector>

#include "pairing/qr_matrix.h"

namespace yuntai::pairing::qr {

// Two-module-wide columns from the right edge, upward and downward in turn, right
// module first, skipping the vertical timing column and every function module. The
// modules left after the last codeword bit are the remainder bits and stay light.
void place_codewords(QrMatrix& matrix, const std::vector<std::uint8_t>& codewords);

}  // namespace yuntai::pairing::qr
