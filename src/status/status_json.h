#pragma once
// The status document: the exact JSON bytes of one Status.

#include <optional>
#include <string>

#include "status/status.h"

namespace yuntai::status {

// Replaces the contents of `out` with the document. Returns the error text
// ("json: unsupported value: NaN", "+Inf", "-Inf") when a double cannot be written;
// `out` is then unspecified. Reusing `out` across calls avoids allocation.
std::optional<std::string> encode_status(const Status& status, std::string& out);

}  // namespace yuntai::status
