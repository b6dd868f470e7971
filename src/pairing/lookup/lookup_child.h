#pragma once
// The address lookup in a short-lived child process, so that libcurl, its TLS libraries
// and their heap are mapped there and never in the serving agent.

#include <functional>
#include <string_view>

#include "pairing/lookup/https_client.h"

namespace yuntai::pairing {

// Forks, runs `lookup` in the child and hands back the outcome it reports over a pipe.
// The child prints nothing and ends with this process. When it ends without a complete
// outcome (killed, crashed) or cannot be started, the result is a failed request for
// `url`. Call this only while the process has a single thread.
HttpsGet look_up_in_child(std::string_view url, const std::function<HttpsGet()>& lookup);

}  // namespace yuntai::pairing
