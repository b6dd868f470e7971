#pragma once
// Reed–Solomon error correction over GF(256) with the primitive polynomial 0x11D.

#include <cstdint>
#include <span>
#include <vector>

namespace yuntai::pairing::qr {

// Product of two field elements.
std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b);

// Coefficients of the generator polynomial (x - a^0)(x - a^1)...(x - a^(degree-1)),
// highest power first with its leading 1 left out; degree in 1..255.
std::vector<std::uint8_t> rs_generator(int degree);

// The error-correction codewords of a block: the remainder of data(x) * x^degree
// divided by the generator, highest power first.
std::vector<std::uint8_t> rs_remainder(std::span<const std::uint8_t> data,
                                       std::span<const std::uint8_t> generator);

}  // namespace yuntai::pairing::qr
