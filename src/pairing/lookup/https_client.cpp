#include "pairing/lookup/https_client.h"

#include <optional>
#include <string>

#include "pairing/lookup/curl_library.h"
#include "pairing/lookup/https_error.h"
#include "pairing/lookup/https_exchange.h"
#include "pairing/lookup/https_url.h"
#include "pairing/lookup/trust_store.h"

namespace yuntai::pairing {
namespace {

// The request asked for counts as the first of these.
constexpr int kMaxRequests = 10;

}  // namespace

HttpsGet failed_request(std::string_view url, std::string_view cause) {
  HttpsGet get;
  get.outcome = HttpsGet::Outcome::request_failed;
  get.error = request_error_text(url, cause);
  return get;
}

struct HttpsClient::State {
  EnvironmentLookup lookup;
  bool loaded = false;
  CurlLoad curl;
  bool global_ready = false;
  CURL* handle = nullptr;
  std::optional<ProxyEnvironment> proxies;  // read at the first request
  std::string ca_pem;

  // libcurl, the handle and the trust store, on first use. Otherwise the cause why
  // libcurl cannot start at all.
  std::optional<std::string> not_ready() {
    if (handle != nullptr) return std::nullopt;
    if (!loaded) {
      curl = load_curl_library();
      loaded = true;
    }
    if (!curl.ok) return curl.error;
    const CurlLibrary& f = curl.functions;
    if (!global_ready) global_ready = f.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!global_ready) return f.easy_strerror(CURLE_FAILED_INIT);
    handle = f.easy_init();
    if (handle == nullptr) return f.easy_strerror(CURLE_FAILED_INIT);
    proxies = read_proxy_environment(lookup);
    ca_pem = collect_trust_store(trust_sources(lookup));
    configure_handle(f, handle, ca_pem);
    return std::nullopt;
  }
};

HttpsClient::HttpsClient(EnvironmentLookup lookup) : state_(std::make_unique<State>()) {
  state_->lookup = std::move(lookup);
}

HttpsClient::~HttpsClient() {
  if (state_->handle != nullptr) state_->curl.functions.easy_cleanup(state_->handle);
  if (state_->global_ready) state_->curl.functions.global_cleanup();
}

HttpsGet HttpsClient::get(std::string_view first_url) {
  if (const auto cause = state_->not_ready()) return failed_request(first_url, *cause);
  const CurlLibrary& curl = state_->curl.functions;
  auto url = parse_http_url(first_url);
  if (!url) return failed_request(first_url, curl.easy_strerror(CURLE_URL_MALFORMAT));
  std::string url_text(first_url);

  for (int request = 1;; ++request) {
    const ProxyChoice proxy = choose_proxy(*state_->proxies, *url);
    if (!proxy.ok) return failed_request(url_text, proxy.error);

    ExchangeResult exchange = run_exchange(curl, state_->handle, url_text, proxy.proxy);
    if (!exchange.answered) return failed_request(url_text, exchange.cause);
    if (exchange.redirect) {
      // A broken redirect body does not matter: the body is never used.
      url = resolve_redirect(*url, exchange.location);
      if (!url)
        return failed_request(url_text, "bad redirect location \"" + exchange.location + "\"");
      url_text = url->text();
      if (request == kMaxRequests)
        return failed_request(url_text,
                              "stopped after " + std::to_string(kMaxRequests) + " redirects");
      continue;
    }

    HttpsGet get;
    get.status = exchange.status;
    if (exchange.code != CURLE_OK) {
      get.outcome = HttpsGet::Outcome::read_failed;
      get.error = std::move(exchange.cause);
      return get;
    }
    get.outcome = HttpsGet::Outcome::answered;
    get.body = std::move(exchange.body);
    return get;
  }
}

}  // namespace yuntai::pairing
