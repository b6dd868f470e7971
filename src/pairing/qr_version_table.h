#pragma once
// Size and capacity of each QR Code version (1 to 40) at error-correction level M.

#include <cstddef>
#include <vector>

namespace yuntai::pairing::qr {

inline constexpr int kMinVersion = 1;
inline constexpr int kMaxVersion = 40;

// Side of the symbol in modules, 21 to 177, for a version in 1..40.
int symbol_side(int version);

// 1 for versions 1..9, 2 for 10..26, 3 for 27..40: the groups that share the
// widths of the character-count fields.
int version_group(int version);

// The lowest and highest version of a group in 1..3.
int first_version_of_group(int group);
int last_version_of_group(int group);

// Level-M block structure of a version in 1..40.
int ecc_codewords_per_block(int version);
int block_count(int version);

// Codewords of every kind (26 to 3706) and data codewords (16 to 2334) of a version.
int total_codewords(int version);
int data_codewords(int version);

// Data capacity in bits at level M: 8 times the data codewords (128 to 18672).
std::size_t data_capacity_bits(int version);

// Bits left over after the last whole codeword (0, 3, 4 or 7).
int remainder_bits(int version);

// Row and column centres of the alignment patterns, ascending; empty for version 1.
std::vector<int> alignment_centres(int version);

}  // namespace yuntai::pairing::qr
