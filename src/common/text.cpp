/*
 * Builds the number digit by digit, stopping at the first fault.
 */
#include "common/text.h"

namespace yuntai {

Result<std::uint64_t, DecimalFault> parse_decimal(std::string_view text) {
  if (text.empty()) return DecimalFault::empty;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return DecimalFault::not_a_digit;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: 1844674407370955161 may take a 5, not a 6.
    if (value > (UINT64_MAX - digit) / 10) return DecimalFault::out_of_range;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace yuntai
