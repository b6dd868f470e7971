#pragma once
// The encoder's second step: from the bit stream to the codewords placed in the symbol.
//
// Sections, in the order the encoder uses them:
//   Completion        terminator, zero bits and pad codewords up to the capacity
//   Error correction  the data codewords cut into the version's blocks, each block's
//                     Reed–Solomon codewords appended, the blocks interleaved
// Details for tests: GF(256) arithmetic and the Reed–Solomon code.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pairing/qr/bit_buffer.h"

namespace yuntai::pairing::qr {

// ---- Completion ----

// Completes the stream to `capacity_bits` (a multiple of 8, at least bits.size()):
// terminator of up to 4 zero bits, zero bits to a byte boundary, then the pad
// codewords 0xEC and 0x11 in turn. Returns the data codewords.
std::vector<std::uint8_t> complete_stream(BitBuffer bits, std::size_t capacity_bits);

// ---- Error correction ----

// Splits the data codewords of a version (exactly data_codewords(version) of them)
// into its level-M blocks, appends each block's error correction and interleaves the
// blocks: total_codewords(version) codewords.
std::vector<std::uint8_t> interleave_with_error_correction(const std::vector<std::uint8_t>& data,
                                                           int version);

// Details for tests follow; not part of the interface.
namespace detail {

// Product of two elements of GF(256) with the primitive polynomial 0x11D.
std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b);

// Coefficients of the generator polynomial (x - a^0)(x - a^1)...(x - a^(degree-1)),
// highest power first with its leading 1 left out; degree in 1..255.
std::vector<std::uint8_t> rs_generator(int degree);

// The error-correction codewords of a block: the remainder of data(x) * x^degree
// divided by the generator, highest power first.
std::vector<std::uint8_t> rs_remainder(std::span<const std::uint8_t> data,
                                       std::span<const std::uint8_t> generator);

}  // namespace detail
}  // namespace yuntai::pairing::qr
