/*
 * Parses one field as an unsigned 64-bit integer or as a double, accepting it only when the whole
 * text is consumed. The integer parser explains its failures in words, while the double parser
 * just yields no value.
 */
#include "status/number_parse.h"

#include <cctype>
#include <charconv>
#include <string>

namespace yuntai::status {

namespace {

Failure number_failure(std::string_view text, std::string_view reason) {
  std::string message = "cannot read \"";
  message.append(text);
  message.append("\" as an unsigned 64-bit number: ");
  message.append(reason);
  return Failure{std::move(message)};
}

bool starts_with_hex_prefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

Result<std::uint64_t> parse_uint64(std::string_view text) {
  if (text.empty()) return number_failure(text, "empty");
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return number_failure(text, "not a decimal digit string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests whether value * 10 + digit would overflow, without computing it. At
    // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, but for a 6 the limit drops
    // to 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return number_failure(text, "out of range");
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> parse_double(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, so "+-1" cannot slip through.
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;

  auto format = std::chars_format::general;
  if (starts_with_hex_prefix(text)) {
    // from_chars does not accept a "0x" prefix even in hex format, so it is removed here.
    text.remove_prefix(2);
    format = std::chars_format::hex;
    // Only digits or a point may follow the prefix ("0xinf" is no number).
    if (text.empty() || !(std::isxdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
      return std::nullopt;
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, format);
  // from_chars stops at the first character it cannot use, so "1.5x" converts but leaves ptr short
  // of end.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  // The sign is applied last, so "-0" yields negative zero.
  return negative ? -value : value;
}

}  // namespace yuntai::status
