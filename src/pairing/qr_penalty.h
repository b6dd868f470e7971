#pragma once
// The score by which a mask is chosen: lower is better. Quiet zone excluded.

#include "pairing/qr_matrix.h"

namespace yuntai::pairing::qr {

// Each maximal run of n >= 6 modules of one colour in a row or column adds n - 2.
int run_penalty(const QrMatrix& matrix);

// Each 2x2 square of one colour adds 3; squares may overlap.
int block_penalty(const QrMatrix& matrix);

// Each finder-like pattern seen by the 11-module shift register adds 40.
int finder_penalty(const QrMatrix& matrix);

// 10 for every whole T/20 modules by which the dark count is off T/2.
int balance_penalty(const QrMatrix& matrix);

// The sum of the four parts.
int penalty_score(const QrMatrix& matrix);

}  // namespace yuntai::pairing::qr
