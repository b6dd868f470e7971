#pragma once
// One request and its answer on a libcurl handle, without following redirects.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pairing/lookup/curl_library.h"

namespace yuntai::pairing {

// The final (non-1xx) answer to one request.
struct ExchangeAnswer {
  long status = 0;
  // For 301, 302, 303, 307 or 308 with a Location: that Location as sent, trimmed.
  std::optional<std::string> redirect;
  // For answers that are not redirects, a lone gzip coding undone; else the failure in
  // libcurl's words, or the gzip decoder's.
  Result<std::string> body;
};

// The request headers the client adds to libcurl's own; freed with libcurl's function.
struct HeaderListFree {
  void (*free_all)(curl_slist* list) = nullptr;
  void operator()(curl_slist* list) const { free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// "Accept-Encoding: gzip", and no Accept header; null when memory ran out.
HeaderList request_headers(const CurlLibrary& curl);

// Runs one GET of `url` through `proxy` ("" for none) on a handle already set up
// with the fixed options (see configure_handle). Fails, in libcurl's words, when no
// final answer arrived.
Result<ExchangeAnswer> run_exchange(const CurlLibrary& curl, CURL* handle, const std::string& url,
                                    const std::string& proxy);

// The options every request shares; `ca_pem` and `headers` must outlive the handle's use.
void configure_handle(const CurlLibrary& curl, CURL* handle, const std::string& ca_pem,
                      curl_slist* headers);

// Details for tests follow; not part of the interface.
namespace detail {

// True when a Content-Encoding field value (its lines joined by ",") names exactly one
// coding, gzip or x-gzip, in any case. Empty list elements count for nothing; any other
// coding, or more than one, leaves the body as it came.
bool is_gzip_alone(std::string_view content_encoding);

}  // namespace detail

}  // namespace yuntai::pairing
