#pragma once
// The status document: the exact JSON bytes of one Status, members in the record's
// order, no blanks, doubles in their shortest round-trip form.

#include <cstddef>
#include <string>

#include "common/result.h"
#include "status/status.h"

namespace yuntai::status {

// Replaces the contents of `out` with the document. Fails with "json: unsupported
// value: NaN" (or "+Inf", "-Inf") when a double cannot be written; `out` is then
// unspecified. Reusing `out` across calls avoids an allocation per document.
Result<void> encode_status(const Status& status, std::string& out);

// Details for tests follow; not part of the interface.
namespace detail {

inline constexpr std::size_t kJsonDoubleMaxBytes = 32;

// A finite double as a JSON number: the shortest digits that read back as the same
// double, in plain form from 1e-6 up to below 1e21 (and for zero), else in exponent
// form ("5e-7", "1e+21"). Writes into `out`, which holds kJsonDoubleMaxBytes, and
// returns the number of bytes written.
std::size_t write_json_double(double value, char* out);

}  // namespace detail
}  // namespace yuntai::status
