#pragma once
// The address lookup in a short-lived child process, so that libcurl, its TLS libraries
// and their heap are mapped there and never in the serving agent.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pairing/lookup/https_client.h"

namespace yuntai::pairing {

// The whole lookup, from the fork to the last byte of the reply: connection, TLS, the
// wait for the answer and reading it, across every redirect. The agent serves only once
// the lookup is over, so this bounds how long its port stays closed at start. Connection
// set-up (30 s) and the handshake (10 s) have limits of their own; the 20 s left wait
// for an answer of a few bytes, which a working service sends at once. It stays well
// below the 90 s a service manager gives a service by default to report itself ready.
inline constexpr std::chrono::seconds kLookupLimit{60};

// Forks, runs `lookup` in the child and hands back the result it reports over a pipe.
// The child prints nothing and ends with this process. When it ends without a complete
// reply (killed, crashed), cannot be started, or has not replied within `limit` (it is
// then killed), the result is a request_error for `url`. Call this only while the
// process has a single thread.
Result<HttpsAnswer> look_up_in_child(std::string_view url,
                                     const std::function<Result<HttpsAnswer>()>& lookup,
                                     std::chrono::milliseconds limit = kLookupLimit);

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

// The cause of a failed request for a lookup process killed after `limit`.
std::string lookup_timeout_cause(std::chrono::milliseconds limit);

}  // namespace detail
}  // namespace yuntai::pairing
