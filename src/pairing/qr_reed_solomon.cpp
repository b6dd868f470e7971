/*
 * Provides the field product, the generator built from it, and the division that yields a block's
 * error-correction codewords.
 */
#include "pairing/qr_reed_solomon.h"

#include <algorithm>
#include <cassert>

namespace yuntai::pairing::qr {

std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
  // Russian-peasant multiplication, reducing by 0x11D whenever bit 8 is set.
  unsigned product = 0;
  for (int i = 7; i >= 0; --i) {
    // The product is below 256 here, so the shift by 7 gives 0 or 1, and the xor clears bit 8:
    // 0x80 times 2 becomes 0x100, then 0x1D.
    product = (product << 1) ^ ((product >> 7) * 0x11D);
    product ^= ((b >> i) & 1u) * a;
  }
  assert(product <= 0xFF);
  return static_cast<std::uint8_t>(product);
}

std::vector<std::uint8_t> rs_generator(int degree) {
  assert(degree >= 1 && degree <= 255);
  // Start from the polynomial 1 and multiply by (x - a^i) for each root; in GF(256)
  // subtraction is addition (xor).
  std::vector<std::uint8_t> coefficients(static_cast<std::size_t>(degree), 0);
  coefficients.back() = 1;
  std::uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    // Ascending order reads the next coefficient before it is updated. Degree 2 goes from {0, 1}
    // to {1, 1} to {3, 2}, the leading 1 staying implicit.
    for (std::size_t j = 0; j < coefficients.size(); ++j) {
      coefficients[j] = gf_multiply(coefficients[j], root);
      if (j + 1 < coefficients.size()) coefficients[j] ^= coefficients[j + 1];
    }
    root = gf_multiply(root, 0x02);
  }
  return coefficients;
}

std::vector<std::uint8_t> rs_remainder(std::span<const std::uint8_t> data,
                                       std::span<const std::uint8_t> generator) {
  std::vector<std::uint8_t> remainder(generator.size(), 0);
  for (const std::uint8_t byte : data) {
    // Needs a non-empty generator. The implicit leading 1 cancels this front term, so the rotation
    // can simply drop it.
    const std::uint8_t factor = byte ^ remainder.front();
    std::rotate(remainder.begin(), remainder.begin() + 1, remainder.end());
    remainder.back() = 0;
    for (std::size_t i = 0; i < remainder.size(); ++i)
      remainder[i] ^= gf_multiply(generator[i], factor);
  }
  return remainder;
}

}  // namespace yuntai::pairing::qr
