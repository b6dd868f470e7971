#pragma once
// Finder, timing and alignment patterns, format and version information, dark module.

#include <cstdint>

#include "pairing/qr_matrix.h"

namespace yuntai::pairing::qr {

// A blank symbol of the version (1..40) with every function pattern drawn and the
// format-information modules reserved (written for mask 0 until draw_format_bits).
QrMatrix draw_function_patterns(int version);

// The 15 format bits for level M and a mask in 0..7, BCH-protected and masked with 0x5412.
std::uint32_t format_bits(int mask);

// The 18 version bits for a version in 7..40, BCH-protected.
std::uint32_t version_bits(int version);

// Writes both copies of the format information for the mask.
void draw_format_bits(QrMatrix& matrix, int mask);

}  // namespace yuntai::pairing::qr
