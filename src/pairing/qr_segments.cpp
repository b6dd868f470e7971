#include "pairing/qr_segments.h"

#include <algorithm>
#include <cassert>
#include <string_view>

namespace yuntai::pairing::qr {
namespace {

// The alphanumeric characters in the order of their values 0 to 44.
constexpr std::string_view kAlphanumericChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

std::uint32_t alphanumeric_value(char c) {
  const auto at = kAlphanumericChars.find(c);
  assert(at != std::string_view::npos);
  return static_cast<std::uint32_t>(at);
}

std::uint32_t mode_indicator(CharClass cls) {
  switch (cls) {
    case CharClass::numeric:
      return 0b0001;
    case CharClass::alphanumeric:
      return 0b0010;
    case CharClass::byte:
      return 0b0100;
  }
  return 0;
}

std::size_t data_bits(CharClass cls, std::size_t count) {
  switch (cls) {
    case CharClass::numeric:
      return 10 * (count / 3) + (count % 3 == 1 ? 4 : count % 3 == 2 ? 7 : 0);
    case CharClass::alphanumeric:
      return 11 * (count / 2) + 6 * (count % 2);
    case CharClass::byte:
      return 8 * count;
  }
  return 0;
}

// Data of a numeric segment: digits in threes as 10-bit numbers, a last pair in 7
// bits, a last single digit in 4.
void write_numeric(std::string_view digits, BitBuffer& out) {
  for (std::size_t i = 0; i < digits.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, digits.size() - i);
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < n; ++k)
      value = value * 10 + static_cast<std::uint32_t>(digits[i + k] - '0');
    out.append(value, static_cast<int>(3 * n + 1));
  }
}

// Data of an alphanumeric segment: pairs as 45 * first + second in 11 bits, a last
// single character in 6.
void write_alphanumeric(std::string_view chars, BitBuffer& out) {
  std::size_t i = 0;
  for (; i + 1 < chars.size(); i += 2)
    out.append(alphanumeric_value(chars[i]) * 45 + alphanumeric_value(chars[i + 1]), 11);
  if (i < chars.size()) out.append(alphanumeric_value(chars[i]), 6);
}

void write_bytes(std::string_view bytes, BitBuffer& out) {
  for (const char c : bytes) out.append(static_cast<unsigned char>(c), 8);
}

// Joins, left to right, each run of no higher class to the open segment when the two
// together, in the segment's class, take strictly fewer bits than apart; nullopt when
// a count compared on the way cannot be represented.
std::optional<std::vector<Segment>> merge_runs(const std::vector<Segment>& runs, int group) {
  std::vector<Segment> merged;
  Segment open = runs.front();
  for (std::size_t r = 1; r < runs.size(); ++r) {
    const Segment& next = runs[r];
    if (next.cls <= open.cls) {
      const auto together = segment_bits(group, open.cls, open.length + next.length);
      const auto alone = segment_bits(group, open.cls, open.length);
      const auto next_alone = segment_bits(group, next.cls, next.length);
      if (!together || !alone || !next_alone) return std::nullopt;
      if (*together < *alone + *next_alone) {
        open.length += next.length;
        continue;
      }
    }
    merged.push_back(open);
    open = next;
  }
  merged.push_back(open);
  return merged;
}

// Bits of all the segments; nullopt when any count cannot be represented.
std::optional<std::size_t> bits_of(const std::vector<Segment>& segments, int group) {
  std::size_t total = 0;
  for (const Segment& s : segments) {
    const auto bits = segment_bits(group, s.cls, s.length);
    if (!bits) return std::nullopt;
    total += *bits;
  }
  return total;
}

}  // namespace

CharClass char_class(unsigned char c) {
  if (c >= '0' && c <= '9') return CharClass::numeric;
  if (kAlphanumericChars.find(static_cast<char>(c)) != std::string_view::npos)
    return CharClass::alphanumeric;
  return CharClass::byte;
}

int count_field_width(int group, CharClass cls) {
  assert(group >= 1 && group <= 3);
  static constexpr int kWidths[3][3] = {{10, 9, 8}, {12, 11, 16}, {14, 13, 16}};
  return kWidths[group - 1][static_cast<int>(cls)];
}

std::optional<std::size_t> segment_bits(int group, CharClass cls, std::size_t count) {
  const int width = count_field_width(group, cls);
  if (count > (std::size_t{1} << width) - 1) return std::nullopt;
  return 4 + static_cast<std::size_t>(width) + data_bits(cls, count);
}

std::vector<Segment> class_runs(std::string_view text) {
  std::vector<Segment> runs;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const CharClass cls = char_class(static_cast<unsigned char>(text[i]));
    if (!runs.empty() && runs.back().cls == cls)
      ++runs.back().length;
    else
      runs.push_back({cls, i, 1});
  }
  return runs;
}

std::optional<std::vector<Segment>> segment_text(std::string_view text, int group) {
  assert(!text.empty());
  const std::vector<Segment> runs = class_runs(text);
  const auto merged = merge_runs(runs, group);
  const auto merged_bits = merged ? bits_of(*merged, group) : std::nullopt;
  if (!merged_bits) return std::nullopt;

  // Whole-text check: one segment of the highest class wins ties.
  const CharClass highest =
      std::max_element(runs.begin(), runs.end(), [](const Segment& a, const Segment& b) {
        return a.cls < b.cls;
      })->cls;
  const auto whole_bits = segment_bits(group, highest, text.size());
  if (!whole_bits) return std::nullopt;
  if (*whole_bits <= *merged_bits) return std::vector<Segment>{{highest, 0, text.size()}};
  return merged;
}

std::size_t total_bits(const std::vector<Segment>& segments, int group) {
  const auto bits = bits_of(segments, group);
  assert(bits);
  return *bits;
}

void write_segments(std::string_view text, const std::vector<Segment>& segments, int group,
                    BitBuffer& out) {
  for (const Segment& s : segments) {
    const std::string_view chars = text.substr(s.begin, s.length);
    out.append(mode_indicator(s.cls), 4);
    out.append(static_cast<std::uint32_t>(s.length), count_field_width(group, s.cls));
    switch (s.cls) {
      case CharClass::numeric:
        write_numeric(chars, out);
        break;
      case CharClass::alphanumeric:
        write_alphanumeric(chars, out);
        break;
      case CharClass::byte:
        write_bytes(chars, out);
        break;
    }
  }
}

}  // namespace yuntai::pairing::qr
