#pragma once
// A GET over HTTPS on libcurl, loaded at the first request, with this agent's fixed
// settings: the proxy chosen from the environment for every request, redirects
// followed here (10 requests at most), the system trust store, TLS 1.2 or newer, a
// lone gzip content coding decoded (any other left as it came), HTTP/2 when offered.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pairing/lookup/environment.h"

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
  // `lookup` once, at the first request.
  explicit HttpsClient(EnvironmentLookup lookup);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // The final answer, or the request_error for the URL concerned.
  Result<HttpsAnswer> get(std::string_view url);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace yuntai::pairing
