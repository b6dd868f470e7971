#pragma once
// Division of a text into numeric, alphanumeric and byte segments, and their bits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pairing/qr_bit_buffer.h"

namespace yuntai::pairing::qr {

// Ordered: a segment of a higher class can hold every byte of a lower one.
enum class CharClass : std::uint8_t { numeric = 0, alphanumeric = 1, byte = 2 };

CharClass char_class(unsigned char c);

// A stretch of the text [begin, begin + length) encoded in one mode.
struct Segment {
  CharClass cls;
  std::size_t begin;
  std::size_t length;
  bool operator==(const Segment&) const = default;
};

// Width in bits of the character-count field, for a version group in 1..3.
int count_field_width(int group, CharClass cls);

// Bits of one segment of `count` characters: mode indicator, count field and data;
// nullopt when the count does not fit the group's count field.
std::optional<std::size_t> segment_bits(int group, CharClass cls, std::size_t count);

// Maximal stretches of bytes of one class, left to right.
std::vector<Segment> class_runs(std::string_view text);

// The segments of a non-empty text for a version group: runs merged from left to
// right while that saves bits, replaced by one segment of the highest class when that
// is no longer. nullopt ("length too long to be represented") when any segment
// considered on the way has a count the group cannot represent.
std::optional<std::vector<Segment>> segment_text(std::string_view text, int group);

// Total bits of the segments, each of which is known to be representable.
std::size_t total_bits(const std::vector<Segment>& segments, int group);

// Writes each segment: mode indicator, character count, data.
void write_segments(std::string_view text, const std::vector<Segment>& segments, int group,
                    BitBuffer& out);

}  // namespace yuntai::pairing::qr
