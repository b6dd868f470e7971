#pragma once
// A finite double as a JSON number: the shortest digits that read back as the same
// double, in plain form from 1e-6 up to below 1e21 (and for zero), else in exponent
// form ("5e-7", "1e+21").

#include <cstddef>

namespace yuntai::status {

inline constexpr std::size_t kJsonDoubleMaxBytes = 32;

// Writes `value` (finite) into `out`, which holds kJsonDoubleMaxBytes; returns the
// number of bytes written.
std::size_t write_json_double(double value, char* out);

}  // namespace yuntai::status
