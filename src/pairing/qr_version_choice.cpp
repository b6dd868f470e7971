#include "pairing/qr_version_choice.h"

#include <optional>

#include "pairing/qr_segments.h"
#include "pairing/qr_version_table.h"

namespace yuntai::pairing::qr {
namespace {

constexpr const char* kNoData = "no data to encode";
constexpr const char* kLengthTooLong = "length too long to be represented";
constexpr const char* kContentTooLong = "content too long to encode";
constexpr std::size_t kMaxCountInAnyGroup = 65535;  // a 16-bit byte count

// The lowest version of the group that holds `bits`, if any.
std::optional<int> smallest_fitting_version(int group, std::size_t bits) {
  for (int v = first_version_of_group(group); v <= last_version_of_group(group); ++v)
    if (data_capacity_bits(v) >= bits) return v;
  return std::nullopt;
}

}  // namespace

EncodedStream encode_stream(std::string_view text) {
  if (text.empty()) return {false, 0, {}, kNoData};
  // No count field holds more than 65,535 characters, so the whole-text segment fails
  // in every group; saying so at once keeps a huge text from being cut into runs.
  if (text.size() > kMaxCountInAnyGroup) return {false, 0, {}, kLengthTooLong};
  bool last_group_unrepresentable = false;
  for (int group = 1; group <= 3; ++group) {
    const auto segments = segment_text(text, group);
    last_group_unrepresentable = !segments;
    if (!segments) continue;
    const auto version = smallest_fitting_version(group, total_bits(*segments, group));
    if (!version) continue;
    EncodedStream stream{true, *version, {}, {}};
    write_segments(text, *segments, group, stream.bits);
    return stream;
  }
  return {false, 0, {}, last_group_unrepresentable ? kLengthTooLong : kContentTooLong};
}

}  // namespace yuntai::pairing::qr
