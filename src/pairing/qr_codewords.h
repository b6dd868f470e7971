#pragma once
// From the encoded segments to the codeword sequence placed in the symbol.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pairing/qr_bit_buffer.h"

namespace yuntai::pairing::qr {

// Completes the stream to `capacity_bits` (a multiple of 8, at least bits.size()):
// terminator of up to 4 zero bits, zero bits to a byte boundary, then the pad
// codewords 0xEC and 0x11 in turn. Returns the data codewords.
std::vector<std::uint8_t> complete_stream(BitBuffer bits, std::size_t capacity_bits);

// Splits the data codewords of a version (exactly data_codewords(version) of them)
// into its level-M blocks, appends each block's error correction and interleaves the
// blocks: total_codewords(version) codewords.
std::vector<std::uint8_t> interleave_with_error_correction(const std::vector<std::uint8_t>& data,
                                                           int version);

}  // namespace yuntai::pairing::qr
