#pragma once
// The encoder's first step: a text cut into numeric, alphanumeric and byte segments and
// written as one bit stream, at the smallest version whose level-M capacity holds it.
//
// Sections, in the order the encoder uses them:
//   Versions at level M  codeword counts and block structure of versions 1 to 40 (the
//                        standard's table of error-correction characteristics)
//   Version choice       the text segmented for each version group in turn; the first
//                        version that holds the stream
// Details for tests: character classes, segment lengths, segmentation and the bits of
// the segments.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "pairing/qr/bit_buffer.h"

namespace yuntai::pairing::qr {

// ---- Versions at level M ----

inline constexpr int kMinVersion = 1;
inline constexpr int kMaxVersion = 40;

// Level-M block structure of a version in 1..40: error-correction codewords in each
// block, and the number of blocks.
int ecc_codewords_per_block(int version);
int block_count(int version);

// Codewords of every kind (26 to 3706) and data codewords (16 to 2334) of a version.
int total_codewords(int version);
int data_codewords(int version);

// Data capacity in bits at level M: 8 times the data codewords (128 to 18672).
std::size_t data_capacity_bits(int version);

// ---- Version choice ----

struct EncodedStream {
  int version = 0;  // 1..40
  BitBuffer bits;   // the segments, without terminator or padding
};

// Segments the text (any bytes) for each version group in turn and takes the first
// version of the first group whose capacity holds the stream. Fails with "no data to
// encode", "length too long to be represented" or "content too long to encode".
Result<EncodedStream> encode_stream(std::string_view text);

// Details for tests follow; not part of the interface.
namespace detail {

// Bits left over after the last whole codeword (0, 3, 4 or 7).
int remainder_bits(int version);

// Ordered: a segment of a higher class can hold every byte of a lower one.
enum class CharClass : std::uint8_t { numeric = 0, alphanumeric = 1, byte = 2 };

// A stretch of the text [begin, begin + length) encoded in one mode.
struct Segment {
  CharClass cls;
  std::size_t begin;
  std::size_t length;
  bool operator==(const Segment&) const = default;
};

// Bits of one segment of `count` characters for a version group in 1..3: mode
// indicator, count field and data. Fails with "length too long to be represented"
// when the count does not fit the group's count field.
Result<std::size_t> segment_bits(int group, CharClass cls, std::size_t count);

// The segments of a non-empty text for a version group: runs of one class merged from
// left to right while that saves bits, replaced by one segment of the highest class
// when that is no longer. Fails with "length too long to be represented" when any
// segment considered on the way has a count the group cannot represent.
Result<std::vector<Segment>> segment_text(std::string_view text, int group);

// Total bits of the segments, each of which is known to be representable.
std::size_t total_bits(const std::vector<Segment>& segments, int group);

// Writes each segment: mode indicator, character count, data.
void write_segments(std::string_view text, const std::vector<Segment>& segments, int group,
                    BitBuffer& out);

}  // namespace detail
}  // namespace yuntai::pairing::qr
