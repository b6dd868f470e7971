// The kernel files' number parsing and fields against the C library: the unsigned
// decimal parser against strtoull, the decimal fraction parser against strtod, on the
// forms the kernel writes (strtoull and strtod also take blanks, signs, exponents,
// hexadecimal, "inf" and "nan(...)", which parse to no number here).
//
// Input: the text of one field, which is also walked as a line of fields.

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text.h"
#include "fuzz_check.h"
#include "status/proc/kernel_text.h"

namespace {

using yuntai::fuzz::check;
using namespace yuntai::status;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// strtoull on digits only; true when the value fits in 64 bits.
bool c_decimal(std::string_view digits, std::uint64_t& value) {
  const std::string copy(digits);
  errno = 0;
  value = std::strtoull(copy.c_str(), nullptr, 10);
  return errno != ERANGE;
}

void check_decimal(std::string_view text) {
  const auto parsed = yuntai::parse_decimal(text);
  const auto field = parse_uint64(text);
  check(parsed.ok() == field.ok(), "the field parser is the decimal parser");
  if (text.empty()) {
    check(!parsed && parsed.error().text == yuntai::kEmptyNumber, "an empty text is empty");
    return;
  }
  // The first fault met wins: a run of digits too large before a stray byte.
  std::size_t digits = 0;
  while (digits < text.size() && is_digit(text[digits])) ++digits;
  std::uint64_t expected = 0;
  const bool fits = c_decimal(text.substr(0, digits), expected);
  if (!fits) {
    check(!parsed && parsed.error().text == yuntai::kOutOfRange, "too large is out of range");
  } else if (digits < text.size()) {
    check(!parsed && parsed.error().text == yuntai::kNotDigits, "a stray byte is no digit");
  } else {
    check(parsed && *parsed == expected, "the value is strtoull's");
    check(*field == expected, "the field's value is strtoull's");
  }
  if (!field) {
    check(field.error().text.starts_with("cannot read \"" + std::string(text) + "\""),
          "the error names the text");
  }
}

// The form parse_double documents: digits, then optionally a point and digits.
bool is_decimal_fraction(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == 0) return false;
  if (i < text.size() && text[i] == '.') {
    const std::size_t point = i++;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == point + 1) return false;
  }
  return i == text.size();
}

void check_double(std::string_view text) {
  const auto parsed = parse_double(text);
  const auto fraction = yuntai::parse_decimal_fraction(text);
  check(parsed.has_value() == fraction.ok(), "parse_double is the decimal fraction parser");
  if (!is_decimal_fraction(text)) {
    check(!parsed, "only the decimal form parses");
    return;
  }
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const double expected = std::strtod(copy.c_str(), &end);
  check(end == copy.c_str() + copy.size(), "strtod takes the whole decimal form");
  if (errno == ERANGE) {
    // Overflow does not parse; an underflow may parse to what strtod gives.
    if (std::isinf(expected)) check(!parsed, "a magnitude beyond the range does not parse");
    if (parsed)
      check(std::memcmp(&*parsed, &expected, sizeof expected) == 0, "underflow as strtod");
    return;
  }
  check(parsed.has_value(), "the decimal form parses");
  check(std::memcmp(&*parsed, &expected, sizeof expected) == 0,
        "the value is strtod's, bit for bit");
}

void check_fields(std::string_view line) {
  FieldCursor fields(line);
  const char* after_last = line.data();
  for (std::string_view field = fields.next(); !field.empty(); field = fields.next()) {
    check(field.data() >= after_last && field.data() + field.size() <= line.data() + line.size(),
          "fields come in order from the line");
    for (const char c : field) check(!yuntai::is_blank(c), "a field holds no blank");
    for (const char* p = after_last; p < field.data(); ++p)
      check(yuntai::is_blank(*p), "only blanks lie between fields");
    after_last = field.data() + field.size();
  }
  for (const char* p = after_last; p < line.data() + line.size(); ++p)
    check(yuntai::is_blank(*p), "only blanks follow the last field");
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_decimal(text);
  check_double(text);
  check_fields(text);
  return 0;
}
