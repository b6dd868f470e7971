#pragma once
// Small text helpers that every subsystem needs, on views, without copying.

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace yuntai {

// White space as the C locale knows it.
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `text` without leading and trailing white space.
constexpr std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of a hexadecimal digit, either case; -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What follows the last "/" of a path, or the whole path when it has none.
constexpr std::string_view last_path_element(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Why a text is not a number, as the errors of the two parsers below say it.
inline constexpr std::string_view kEmptyNumber = "empty";
inline constexpr std::string_view kNotDigits = "not a decimal digit string";
inline constexpr std::string_view kOutOfRange = "out of range";

// An unsigned decimal of at most 64 bits: the whole text is digits, no sign, no
// blanks; leading zeros are allowed.
Result<std::uint64_t> parse_decimal(std::string_view text);

// A decimal fraction as the kernel writes one ("0.52", "17"): digits, then optionally
// "." and digits; no sign, exponent or blanks, and none of the words or forms strtod
// also reads ("inf", "nan(...)", "0x1p3"). The double nearest the text; out of range
// beyond the largest double.
Result<double> parse_decimal_fraction(std::string_view text);

}  // namespace yuntai
