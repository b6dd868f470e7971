/*
 * Fetches a URL by running one exchange at a time on a single libcurl handle and following
 * redirects in its own loop. The constructor only stores the environment lookup; the first get()
 * goes through State::ready, which starts libcurl and gathers the proxy settings and trust store
 * that later calls reuse. A result ends as request_failed when no usable answer came, read_failed
 * when the answer's body broke, or answered.
 */
#include "pairing/https_client.h"

#include <curl/curl.h>

#include <optional>
#include <string>

#include "pairing/https_error.h"
#include "pairing/https_exchange.h"
#include "pairing/https_url.h"
#include "pairing/trust_store.h"

namespace yuntai::pairing {
namespace {

// The request asked for counts as the first of these.
constexpr int kMaxRequests = 10;

HttpsGet request_failed(std::string_view url, std::string_view cause) {
  HttpsGet get;
  get.outcome = HttpsGet::Outcome::request_failed;
  get.error = request_error_text(url, cause);
  return get;
}

}  // namespace

struct HttpsClient::State {
  EnvironmentLookup lookup;
  bool global_ready = false;
  CURL* handle = nullptr;
  std::optional<ProxyEnvironment> proxies;  // read at the first request
  std::string ca_pem;

  // libcurl, the handle and the trust store, on first use. False when libcurl
  // cannot start at all.
  bool ready() {
    if (handle != nullptr) return true;
    // Kept apart from the handle: if curl_easy_init fails, the next call tries only the handle
    // again, and the one global init stays matched by one cleanup.
    if (!global_ready) global_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!global_ready) return false;
    handle = curl_easy_init();
    if (handle == nullptr) return false;
    proxies = read_proxy_environment(lookup);
    ca_pem = collect_trust_store(trust_sources(lookup));
    configure_handle(handle, ca_pem);
    return true;
  }
};

HttpsClient::HttpsClient(EnvironmentLookup lookup) : state_(std::make_unique<State>()) {
  state_->lookup = std::move(lookup);
}

HttpsClient::~HttpsClient() {
  // The handle must go first, since libcurl's global cleanup may only run once no handle is left.
  if (state_->handle != nullptr) curl_easy_cleanup(state_->handle);
  if (state_->global_ready) curl_global_cleanup();
}

HttpsGet HttpsClient::get(std::string_view first_url) {
  if (!state_->ready()) return request_failed(first_url, curl_easy_strerror(CURLE_FAILED_INIT));
  auto url = parse_http_url(first_url);
  if (!url) return request_failed(first_url, curl_easy_strerror(CURLE_URL_MALFORMAT));
  std::string url_text(first_url);

  for (int request = 1;; ++request) {
    const ProxyChoice proxy = choose_proxy(*state_->proxies, *url);
    if (!proxy.ok) return request_failed(url_text, proxy.error);

    ExchangeResult exchange = run_exchange(state_->handle, url_text, proxy.proxy);
    if (!exchange.answered) return request_failed(url_text, exchange.cause);
    if (exchange.redirect) {
      // A broken redirect body does not matter: the body is never used.
      url = resolve_redirect(*url, exchange.location);
      if (!url) return request_failed(url_text, "bad redirect location \"" + exchange.location + "\"");
      url_text = url->text();
      // Nine redirects are followed; a tenth one ends here. The error names the target that was
      // about to be requested, because url_text has already moved on.
      if (request == kMaxRequests) return request_failed(url_text, "stopped after " + std::to_string(kMaxRequests) + " redirects");
      continue;
    }

    HttpsGet get;
    get.status = exchange.status;
    // The status is already set, so a caller still learns it when only the body failed.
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
