#pragma once
// A GET over HTTPS on libcurl, loaded at the first request, with this agent's fixed
// settings: the proxy chosen from the environment for every request, redirects
// followed here (10 requests at most), the system trust store, TLS 1.2 or newer, gzip
// decoded, HTTP/2 when offered.

#include <memory>
#include <string>
#include <string_view>

#include "pairing/lookup/proxy_choice.h"

namespace yuntai::pairing {

struct HttpsGet {
  enum class Outcome {
    answered,        // `status` and `body` hold the final answer
    request_failed,  // no answer: `error` is `Get "URL": cause`
    read_failed,     // the answer came but its body could not be read: `error` is the cause
  };
  Outcome outcome = Outcome::request_failed;
  long status = 0;
  std::string body;  // after gzip decoding
  std::string error;
};

// A request that got no answer: `error` is `Get "URL": cause`.
HttpsGet failed_request(std::string_view url, std::string_view cause);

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

  HttpsGet get(std::string_view url);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace yuntai::pairing
