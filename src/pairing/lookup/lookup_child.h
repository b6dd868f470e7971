#pragma once
// The address lookup in a short-lived child process, so that libcurl, its TLS libraries
// and their heap are mapped there and never in the serving agent.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pairing/lookup/https_client.h"

namespace yuntai::pairing {

// Forks, runs `lookup` in the child and hands back the result it reports over a pipe.
// The child prints nothing and ends with this process. When it ends without a complete
// reply (killed, crashed) or cannot be started, the result is a request_error for
// `url`. Call this only while the process has a single thread.
Result<HttpsAnswer> look_up_in_child(std::string_view url,
                                     const std::function<Result<HttpsAnswer>()>& lookup);

// Details for tests follow; not part of the interface.
namespace detail {

// The child's reply is the lookup's result as bytes: "<kind> <status> <length>\n" and
// then exactly <length> bytes, the body of an answer or the error text of a failure.
// <kind> is "answered", "request-failed" or "read-failed"; a failed request has status 0.
std::string encode_reply(const Result<HttpsAnswer>& result);

// The result, unless `bytes` is anything but one complete reply and nothing more.
std::optional<Result<HttpsAnswer>> decode_reply(std::string_view bytes);

// How a lookup process ended.
struct LookupEnd {
  bool signalled = false;  // killed by signal `code`; else exited with status `code`
  int code = 0;
};

// The cause of a failed request for a lookup process that gave no complete reply.
std::string lookup_end_cause(const LookupEnd& end);

}  // namespace detail
}  // namespace yuntai::pairing
