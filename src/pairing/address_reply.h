#pragma once
// What the address service's answer says: the public address, or why it holds none. An
// error page or a stray text must not become the pairing code.

#include <cstddef>
#include <string_view>

#include "common/result.h"

namespace yuntai::pairing {

// How much of a body that is no address its failure line quotes.
inline constexpr std::size_t kQuotedBodyLength = 64;

// The address in an answer of status `status` with body `body`: the body with its
// surrounding ASCII white space removed, when the status is 2xx and that is one IPv4 or
// IPv6 address. Else the cause of the failed lookup: the status, or the body quoted (its
// first kQuotedBodyLength bytes, control characters escaped) as no address.
Result<std::string_view> address_in_answer(long status, std::string_view body);

}  // namespace yuntai::pairing
