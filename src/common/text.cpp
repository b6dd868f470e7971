#include "common/text.h"

#include <charconv>
#include <string>
#include <system_error>

namespace yuntai {

namespace {

Error reason(std::string_view text) { return Error{std::string(text)}; }

}  // namespace

Result<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return reason(kEmptyNumber);
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return reason(kNotDigits);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return reason(kOutOfRange);
    value = value * 10 + digit;
  }
  return value;
}

Result<double> parse_decimal_fraction(std::string_view text) {
  if (text.empty()) return reason(kEmptyNumber);
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty()))
    return reason(kNotDigits);
  for (const std::string_view digits : {whole, fraction}) {
    for (const char c : digits) {
      if (!is_digit(c)) return reason(kNotDigits);
    }
  }
  // The text is of the fixed format alone now, which from_chars reads exactly.
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc{} || end != text.data() + text.size()) return reason(kOutOfRange);
  return value;
}

}  // namespace yuntai
