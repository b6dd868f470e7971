#pragma once
// A GET over HTTPS on libcurl, loaded at the first request, with this agent's fixed
// settings: the proxy chosen from the environment for every request, redirects
// followed here (10 requests at most), the system trust store, TLS 1.2 or newer, a
// lone gzip content coding decoded (any other left as it came), HTTP/2 when offered;
// and the one request and answer on a libcurl handle that each step of it is.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pairing/lookup/libraries.h"

namespace yuntai::pairing {

// The final answer to a GET. Its body may still fail: the answer came, but the body
// broke off, was badly framed or its gzip data was corrupt.
struct HttpsAnswer {
  long status = 0;
  Result<std::string> body;  // a lone gzip coding undone; else the cause in the client's words
};

// The error of a request that got no answer: Get "URL": cause.
Error request_error(std::string_view url, std::string_view cause);

// Owns libcurl's global state, one handle, its connections and the CA text while it
// lives; destroying it releases them all, but the library stays mapped. One client
// exists at a time. When libcurl cannot be loaded, every request fails with the cause.
class HttpsClient {
 public:
  // The environment (proxy variables, SSL_CERT_FILE, SSL_CERT_DIR) is read through
  // `lookup` once, at the first request: a variable's value, or nullptr when it is not
  // set (like getenv).
  explicit HttpsClient(std::function<const char*(const char*)> lookup);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // The final answer, or the request_error for the URL concerned.
  Result<HttpsAnswer> get(std::string_view url);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- One exchange: a request and its answer, without following redirects ----------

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
