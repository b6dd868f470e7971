/*
 * Pads the segment bits to a version's data capacity, then cuts the resulting bytes into blocks,
 * computes error correction for each and interleaves the lot. The second function takes the bytes
 * the first returns, so the capacity and the version must match. No state is kept between calls.
 */
#include "pairing/qr_codewords.h"

#include <algorithm>
#include <cassert>
#include <span>

#include "pairing/qr_reed_solomon.h"
#include "pairing/qr_version_table.h"

namespace yuntai::pairing::qr {

std::vector<std::uint8_t> complete_stream(BitBuffer bits, std::size_t capacity_bits) {
  assert(capacity_bits % 8 == 0 && bits.size() <= capacity_bits);
  // Fewer than 4 bits of room cut the terminator short; as the capacity is whole bytes, the
  // rounding that follows cannot pass it.
  bits.append(0, static_cast<int>(std::min<std::size_t>(4, capacity_bits - bits.size())));
  bits.append(0, static_cast<int>((8 - bits.size() % 8) % 8));
  for (std::uint32_t pad = 0xEC; bits.size() < capacity_bits; pad ^= 0xEC ^ 0x11)
    bits.append(pad, 8);
  return bits.bytes();
}

std::vector<std::uint8_t> interleave_with_error_correction(const std::vector<std::uint8_t>& data,
                                                           int version) {
  assert(data.size() == static_cast<std::size_t>(data_codewords(version)));
  const auto blocks = static_cast<std::size_t>(block_count(version));
  const auto ecc_len = static_cast<std::size_t>(ecc_codewords_per_block(version));
  const auto total = static_cast<std::size_t>(total_codewords(version));
  // The short blocks come first; each long block holds one more data codeword.
  const std::size_t short_blocks = blocks - total % blocks;
  // Version 8 has 242 codewords in 4 blocks, 22 of each for correction: 242 % 4 = 2 blocks are
  // long, and the short ones hold 60 - 22 = 38 data codewords.
  const std::size_t short_data_len = total / blocks - ecc_len;

  const std::vector<std::uint8_t> generator = rs_generator(static_cast<int>(ecc_len));
  std::vector<std::span<const std::uint8_t>> block_data;
  std::vector<std::vector<std::uint8_t>> block_ecc;
  for (std::size_t b = 0, at = 0; b < blocks; ++b) {
    const std::size_t len = short_data_len + (b < short_blocks ? 0 : 1);
    block_data.emplace_back(data.data() + at, len);
    block_ecc.push_back(rs_remainder(block_data.back(), generator));
    at += len;
  }

  // Interleave: the i-th data codeword of each block that has one, then the
  // error-correction codewords likewise.
  std::vector<std::uint8_t> out;
  out.reserve(total);
  // The inclusive bound adds one pass for the long blocks' extra codeword; the size test skips the
  // short blocks there.
  for (std::size_t i = 0; i <= short_data_len; ++i)
    for (const auto& block : block_data)
      if (i < block.size()) out.push_back(block[i]);
  for (std::size_t i = 0; i < ecc_len; ++i)
    for (const auto& ecc : block_ecc) out.push_back(ecc[i]);
  assert(out.size() == total);
  return out;
}

}  // namespace yuntai::pairing::qr
