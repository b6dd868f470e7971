#include "pairing/qr/segments.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>
#include <utility>

namespace yuntai::pairing::qr {
namespace {

constexpr const char* kNoData = "no data to encode";
constexpr const char* kLengthTooLong = "length too long to be represented";
constexpr const char* kContentTooLong = "content too long to encode";

}  // namespace

// ---- Versions at level M ----

namespace {

// Level M of the standard's table of error-correction characteristics, by version
// (index 0 unused): error-correction codewords in each block, and number of blocks.
constexpr std::array<int, 41> kEccCodewordsPerBlock = {
    0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<int, 41> kBlockCount = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                             9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                             26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

[[maybe_unused]] bool valid_version(int version) {
  return version >= kMinVersion && version <= kMaxVersion;
}

// Modules left for codewords and remainder bits once every function pattern,
// the format information and (from version 7) the version information are placed.
int raw_data_modules(int version) {
  assert(valid_version(version));
  int modules = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const int per_side = version / 7 + 2;
    modules -= (25 * per_side - 10) * per_side - 55;
    if (version >= 7) modules -= 36;
  }
  return modules;
}

}  // namespace

int ecc_codewords_per_block(int version) {
  assert(valid_version(version));
  return kEccCodewordsPerBlock[static_cast<std::size_t>(version)];
}

int block_count(int version) {
  assert(valid_version(version));
  return kBlockCount[static_cast<std::size_t>(version)];
}

int total_codewords(int version) { return raw_data_modules(version) / 8; }

int data_codewords(int version) {
  return total_codewords(version) - ecc_codewords_per_block(version) * block_count(version);
}

std::size_t data_capacity_bits(int version) {
  return static_cast<std::size_t>(data_codewords(version)) * 8;
}

namespace detail {

int remainder_bits(int version) { return raw_data_modules(version) % 8; }

}  // namespace detail

// ---- Character classes and segment lengths ----

namespace detail {
namespace {

// The alphanumeric characters in the order of their values 0 to 44.
constexpr std::string_view kAlphanumericChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

CharClass char_class(unsigned char c) {
  if (c >= '0' && c <= '9') return CharClass::numeric;
  if (kAlphanumericChars.find(static_cast<char>(c)) != std::string_view::npos)
    return CharClass::alphanumeric;
  return CharClass::byte;
}

// Width in bits of the character-count field, for a version group in 1..3: versions
// 1..9, 10..26 and 27..40 share their widths.
int count_field_width(int group, CharClass cls) {
  assert(group >= 1 && group <= 3);
  static constexpr int kWidths[3][3] = {{10, 9, 8}, {12, 11, 16}, {14, 13, 16}};
  return kWidths[group - 1][static_cast<int>(cls)];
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

}  // namespace

Result<std::size_t> segment_bits(int group, CharClass cls, std::size_t count) {
  const int width = count_field_width(group, cls);
  if (count > (std::size_t{1} << width) - 1) return Error{kLengthTooLong};
  return 4 + static_cast<std::size_t>(width) + data_bits(cls, count);
}

// ---- Segmentation ----

namespace {

// Maximal stretches of bytes of one class, left to right.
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

// Joins, left to right, each run of no higher class to the open segment when the two
// together, in the segment's class, take strictly fewer bits than apart; fails when a
// count compared on the way cannot be represented.
Result<std::vector<Segment>> merge_runs(const std::vector<Segment>& runs, int group) {
  std::vector<Segment> merged;
  Segment open = runs.front();
  for (std::size_t r = 1; r < runs.size(); ++r) {
    const Segment& next = runs[r];
    if (next.cls <= open.cls) {
      const Result<std::size_t> together = segment_bits(group, open.cls, open.length + next.length);
      const Result<std::size_t> alone = segment_bits(group, open.cls, open.length);
      const Result<std::size_t> next_alone = segment_bits(group, next.cls, next.length);
      if (!together || !alone || !next_alone) return Error{kLengthTooLong};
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

// Bits of all the segments; fails when any count cannot be represented.
Result<std::size_t> bits_of(const std::vector<Segment>& segments, int group) {
  std::size_t total = 0;
  for (const Segment& s : segments) {
    Result<std::size_t> bits = segment_bits(group, s.cls, s.length);
    if (!bits) return std::move(bits).error();
    total += *bits;
  }
  return total;
}

}  // namespace

Result<std::vector<Segment>> segment_text(std::string_view text, int group) {
  assert(!text.empty());
  const std::vector<Segment> runs = class_runs(text);
  Result<std::vector<Segment>> merged = merge_runs(runs, group);
  if (!merged) return merged;
  Result<std::size_t> merged_bits = bits_of(*merged, group);
  if (!merged_bits) return std::move(merged_bits).error();

  // Whole-text check: one segment of the highest class wins ties.
  const CharClass highest =
      std::max_element(runs.begin(), runs.end(), [](const Segment& a, const Segment& b) {
        return a.cls < b.cls;
      })->cls;
  Result<std::size_t> whole_bits = segment_bits(group, highest, text.size());
  if (!whole_bits) return std::move(whole_bits).error();
  if (*whole_bits <= *merged_bits) return std::vector<Segment>{{highest, 0, text.size()}};
  return merged;
}

std::size_t total_bits(const std::vector<Segment>& segments, int group) {
  const Result<std::size_t> bits = bits_of(segments, group);
  assert(bits);
  return *bits;
}

// ---- Writing the segments ----

namespace {

std::uint32_t alphanumeric_value(char c) {
  const auto at = kAlphanumericChars.find(c);
  assert(at != std::string_view::npos);
  return static_cast<std::uint32_t>(at);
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

}  // namespace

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

}  // namespace detail

// ---- Version choice ----

namespace {

constexpr int kVersionGroups = 3;
constexpr std::size_t kMaxCountInAnyGroup = 65535;  // a 16-bit byte count

int first_version_of_group(int group) { return group == 1 ? 1 : group == 2 ? 10 : 27; }
int last_version_of_group(int group) { return group == 1 ? 9 : group == 2 ? 26 : 40; }

// The lowest version of the group that holds `bits`, if any.
std::optional<int> smallest_fitting_version(int group, std::size_t bits) {
  assert(group >= 1 && group <= kVersionGroups);
  for (int v = first_version_of_group(group); v <= last_version_of_group(group); ++v)
    if (data_capacity_bits(v) >= bits) return v;
  return std::nullopt;
}

}  // namespace

Result<EncodedStream> encode_stream(std::string_view text) {
  if (text.empty()) return Error{kNoData};
  // No count field holds more than 65,535 characters, so the whole-text segment fails
  // in every group; saying so at once keeps a huge text from being cut into runs.
  if (text.size() > kMaxCountInAnyGroup) return Error{kLengthTooLong};
  for (int group = 1; group <= kVersionGroups; ++group) {
    Result<std::vector<detail::Segment>> segments = detail::segment_text(text, group);
    if (!segments) {
      // Only the last group's failure is the text's: a smaller group may just lack
      // the count width that a larger one has.
      if (group == kVersionGroups) return std::move(segments).error();
      continue;
    }
    const std::optional<int> version =
        smallest_fitting_version(group, detail::total_bits(*segments, group));
    if (!version) continue;
    EncodedStream stream{*version, {}};
    detail::write_segments(text, *segments, group, stream.bits);
    return stream;
  }
  return Error{kContentTooLong};
}

}  // namespace yuntai::pairing::qr
