/*
 * Obtains three load averages, either from the first three fields of a text or by scaling
 * fixed-point integers.
 */
#include "status/loadavg_parser.h"

#include "status/fields.h"
#include "status/number_parse.h"

namespace yuntai::status {

namespace {

constexpr double kFixedPointScale = 1.0 / 65536;  // 2^-16

}  // namespace

std::optional<LoadAverages> parse_loadavg(std::string_view text) {
  FieldCursor fields(text);
  LoadAverages loads{};
  for (double& load : loads) {
    // With too few fields the cursor yields an empty one, which parse_double rejects; text after
    // the third is ignored.
    const std::optional<double> value = parse_double(fields.next());
    if (!value) return std::nullopt;
    load = *value;
  }
  return loads;
}

LoadAverages loads_from_fixed_point(const unsigned long (&raw)[3]) {
  // A raw 98304 becomes 98304 / 65536 = 1.5.
  return {static_cast<double>(raw[0]) * kFixedPointScale,
          static_cast<double>(raw[1]) * kFixedPointScale,
          static_cast<double>(raw[2]) * kFixedPointScale};
}

}  // namespace yuntai::status
