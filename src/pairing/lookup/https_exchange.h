#pragma once
// One request and its answer on a libcurl handle, without following redirects.

#include <optional>
#include <string>

#include "common/result.h"
#include "pairing/lookup/curl_library.h"

namespace yuntai::pairing {

// The final (non-1xx) answer to one request.
struct ExchangeAnswer {
  long status = 0;
  // For 301, 302, 303, 307 or 308 with a Location: that Location as sent, trimmed.
  std::optional<std::string> redirect;
  // For answers that are not redirects; else the failure in libcurl's words.
  Result<std::string> body;
};

// Runs one GET of `url` through `proxy` ("" for none) on a handle already set up
// with the fixed options (see configure_handle). Fails, in libcurl's words, when no
// final answer arrived.
Result<ExchangeAnswer> run_exchange(const CurlLibrary& curl, CURL* handle, const std::string& url,
                                    const std::string& proxy);

// The options every request shares; `ca_pem` must outlive the handle's use.
void configure_handle(const CurlLibrary& curl, CURL* handle, const std::string& ca_pem);

}  // namespace yuntai::pairing
