#pragma once
// Number parsing for kernel text. Both parsers take the whole text of one field.

#include <cstdint>
#include <optional>
#include <string_view>

#include "status/result.h"

namespace yuntai::status {

// Unsigned decimal of at most 64 bits: digits only, no sign, no blanks. The error
// text names the text that did not parse and why.
Result<std::uint64_t> parse_uint64(std::string_view text);

// A decimal floating-point number as the C locale's strtod reads it: an optional
// sign, digits with an optional point and exponent, hexadecimal with "0x", or the
// words "inf", "infinity" and "nan" in any case. The whole text must be the number;
// a magnitude outside the double range does not parse.
std::optional<double> parse_double(std::string_view text);

}  // namespace yuntai::status
