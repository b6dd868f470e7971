#pragma once
// The outcome of an address lookup as the bytes a lookup process hands back to the
// agent: "<kind> <status> <length>\n" and then exactly <length> bytes, the body of an
// answer or the error text of a failure. <kind> is "answered", "request-failed" or
// "read-failed".

#include <optional>
#include <string>
#include <string_view>

#include "pairing/lookup/https_client.h"

namespace yuntai::pairing {

std::string encode_outcome(const HttpsGet& get);

// The outcome, unless `bytes` is anything but one complete outcome and nothing more.
std::optional<HttpsGet> decode_outcome(std::string_view bytes);

// How a lookup process ended.
struct LookupEnd {
  bool signalled = false;  // killed by signal `code`; else exited with status `code`
  int code = 0;
};

// The cause of a failed request for a lookup process that gave no complete outcome.
std::string lookup_end_cause(const LookupEnd& end);

}  // namespace yuntai::pairing
