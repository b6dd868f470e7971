#pragma once
// The address an operator gives yuntai-pair in place of the lookup: checked before it is
// printed or built into the binding ID.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace yuntai::pairing {

// A host name has at most 253 characters; no address text is longer.
inline constexpr std::size_t kMaxAddressLength = 253;

// Success when `text` is a dotted IPv4 address, an IPv6 address (no brackets, no zone)
// or a host name (labels of letters, digits and inner hyphens, 1 to 63 characters each,
// the last not all digits, so that a mistyped IPv4 address is no name); else why not.
// The reason quotes `text` with its control characters escaped.
Result<void> check_address_argument(std::string_view text);

// Whether `text` is exactly one dotted IPv4 address or one IPv6 address (no brackets, no
// zone), nothing before or after it.
bool is_ip_address(std::string_view text);

// `address` as the host part of a URL: an IPv6 address in brackets.
std::string url_host(std::string_view address);

}  // namespace yuntai::pairing
