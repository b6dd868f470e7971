#pragma once
// The bit stream between the encoder's steps: written by the segments, completed and
// cut into codewords by the codeword step. Most significant bit of each value first.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yuntai::pairing::qr {

class BitBuffer {
 public:
  // Appends the low `count` bits of `value`, 0 <= count <= 31, value < 2^count.
  void append(std::uint32_t value, int count) {
    assert(count >= 0 && count <= 31 && (value >> count) == 0);
    for (int i = count - 1; i >= 0; --i)
      bits_.push_back(static_cast<std::uint8_t>((value >> i) & 1));
  }
  std::size_t size() const { return bits_.size(); }
  bool bit(std::size_t index) const { return bits_[index] != 0; }

  // The bits packed into bytes, first bit in the high bit; size() must be a multiple of 8.
  std::vector<std::uint8_t> bytes() const {
    assert(bits_.size() % 8 == 0);
    std::vector<std::uint8_t> out(bits_.size() / 8, 0);
    for (std::size_t i = 0; i < bits_.size(); ++i)
      out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (bits_[i] << (7 - i % 8)));
    return out;
  }

 private:
  std::vector<std::uint8_t> bits_;  // one bit per element
};

}  // namespace yuntai::pairing::qr
