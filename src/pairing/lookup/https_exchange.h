#pragma once
// One request and its answer on a libcurl handle, without following redirects.

#include <string>

#include "pairing/lookup/curl_library.h"

namespace yuntai::pairing {

struct ExchangeResult {
  CURLcode code = CURLE_OK;
  bool answered = false;  // a final (non-1xx) header block arrived
  long status = 0;
  bool redirect = false;  // 301, 302, 303, 307 or 308 with a Location
  std::string location;   // as sent, trimmed
  std::string body;       // kept for answers that are not redirects
  std::string cause;      // when code is not CURLE_OK: the failure in libcurl's words
};

// Runs one GET of `url` through `proxy` ("" for none) on a handle already set up
// with the fixed options (see configure_handle).
ExchangeResult run_exchange(const CurlLibrary& curl, CURL* handle, const std::string& url,
                            const std::string& proxy);

// The options every request shares; `ca_pem` must outlive the handle's use.
void configure_handle(const CurlLibrary& curl, CURL* handle, const std::string& ca_pem);

}  // namespace yuntai::pairing
