/*
 * Fills a bit stream up to the symbol's data capacity, then adds Reed–Solomon error correction and
 * interleaves the blocks. The output of complete_stream is the data that
 * interleave_with_error_correction expects, so the capacity must match the version. One generator
 * polynomial is built per call and shared by all blocks, since they have the same number of
 * error-correction codewords.
 */
#include "pairing/qr/codewords.h"

#include <algorithm>
#include <cassert>

#include "pairing/qr/segments.h"

namespace yuntai::pairing::qr {

// ---- Completion ----

std::vector<std::uint8_t> complete_stream(BitBuffer bits, std::size_t capacity_bits) {
  assert(capacity_bits % 8 == 0 && bits.size() <= capacity_bits);
  // The terminator shrinks when fewer than 4 bits are free. With 5 bits and a capacity of 32, it
  // brings the stream to 9, the next line to 16, and two pad codewords fill the rest.
  bits.append(0, static_cast<int>(std::min<std::size_t>(4, capacity_bits - bits.size())));
  bits.append(0, static_cast<int>((8 - bits.size() % 8) % 8));
  for (std::uint32_t pad = 0xEC; bits.size() < capacity_bits; pad ^= 0xEC ^ 0x11)
    bits.append(pad, 8);
  return bits.bytes();
}

// ---- Reed–Solomon over GF(256) ----

namespace detail {

std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
  // Russian-peasant multiplication, reducing by 0x11D whenever bit 8 is set.
  unsigned product = 0;
  for (int i = 7; i >= 0; --i) {
    // Bit 7 is about to become bit 8, so it decides the reduction: 0x80 times 2 gives 0x100 ^
    // 0x11D = 0x1D.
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
    // j must ascend, because coefficients[j + 1] has to hold its old value when it is added. For
    // degree 2 the array goes from 0, 1 to 1, 1 and then to 3, 2, meaning x^2 + 3x + 2.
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
    // One step of long division: the factor is the leading term, which the generator's omitted
    // leading 1 cancels, so the rotation can drop it. It must be read before the rotation.
    const std::uint8_t factor = byte ^ remainder.front();
    std::rotate(remainder.begin(), remainder.begin() + 1, remainder.end());
    remainder.back() = 0;
    for (std::size_t i = 0; i < remainder.size(); ++i)
      remainder[i] ^= gf_multiply(generator[i], factor);
  }
  return remainder;
}

}  // namespace detail

// ---- Error correction ----

std::vector<std::uint8_t> interleave_with_error_correction(const std::vector<std::uint8_t>& data,
                                                           int version) {
  assert(data.size() == static_cast<std::size_t>(data_codewords(version)));
  const auto blocks = static_cast<std::size_t>(block_count(version));
  const auto ecc_len = static_cast<std::size_t>(ecc_codewords_per_block(version));
  const auto total = static_cast<std::size_t>(total_codewords(version));
  // The short blocks come first; each long block holds one more data codeword.
  const std::size_t short_blocks = blocks - total % blocks;
  // With 242 codewords, 4 blocks and 22 error-correction codewords in each, 242 % 4 = 2 gives two
  // short blocks of 60 - 22 = 38 data codewords and two long ones of 39.
  const std::size_t short_data_len = total / blocks - ecc_len;

  const std::vector<std::uint8_t> generator = detail::rs_generator(static_cast<int>(ecc_len));
  std::vector<std::span<const std::uint8_t>> block_data;
  std::vector<std::vector<std::uint8_t>> block_ecc;
  for (std::size_t b = 0, at = 0; b < blocks; ++b) {
    const std::size_t len = short_data_len + (b < short_blocks ? 0 : 1);
    block_data.emplace_back(data.data() + at, len);
    block_ecc.push_back(detail::rs_remainder(block_data.back(), generator));
    at += len;
  }

  // Interleave: the i-th data codeword of each block that has one, then the
  // error-correction codewords likewise.
  std::vector<std::uint8_t> out;
  out.reserve(total);
  // The bound is inclusive to reach the extra codeword of the long blocks; the size test skips the
  // short ones there.
  for (std::size_t i = 0; i <= short_data_len; ++i)
    for (const auto& block : block_data)
      if (i < block.size()) out.push_back(block[i]);
  for (std::size_t i = 0; i < ecc_len; ++i)
    for (const auto& ecc : block_ecc) out.push_back(ecc[i]);
  assert(out.size() == total);
  return out;
}

}  // namespace yuntai::pairing::qr
