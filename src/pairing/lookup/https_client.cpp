/*
 * Fetches a URL through a libcurl loaded at run time, following redirects one exchange at a time.
 * State::ready does the set-up in order: library, global init, header list, handle, then the
 * environment's proxies and trust store. get() runs it first and then loops, carrying the current
 * URL from hop to hop until an answer is no redirect or a step fails.
 */
#include "pairing/lookup/https_client.h"

#include <optional>
#include <string>

#include "pairing/lookup/curl_library.h"
#include "pairing/lookup/https_exchange.h"
#include "pairing/lookup/https_url.h"
#include "pairing/lookup/proxy_choice.h"
#include "pairing/lookup/trust_store.h"

namespace yuntai::pairing {
namespace {

// The request asked for counts as the first of these.
constexpr int kMaxRequests = 10;

}  // namespace

Error request_error(std::string_view url, std::string_view cause) {
  std::string text = "Get \"";
  text.append(url);
  text += "\": ";
  text.append(cause);
  return Error{std::move(text)};
}

struct HttpsClient::State {
  EnvironmentLookup lookup;
  // A failed load is kept as well, so later requests report the same cause without trying to load
  // again.
  std::optional<Result<CurlLibrary>> curl;  // loaded at the first request, once
  bool global_ready = false;
  CURL* handle = nullptr;
  std::optional<ProxyEnvironment> proxies;  // read at the first request
  std::string ca_pem;
  HeaderList headers{nullptr, HeaderListFree{}};

  // libcurl, the handle and the trust store, on first use; else why libcurl cannot
  // start at all.
  Result<void> ready() {
    if (handle != nullptr) return {};
    if (!curl) curl = load_curl_library();
    if (!curl->ok()) return curl->error();
    const CurlLibrary& f = curl->value();
    if (!global_ready) global_ready = f.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!global_ready) return Error{f.easy_strerror(CURLE_FAILED_INIT)};
    headers = request_headers(f);
    if (headers == nullptr) return Error{f.easy_strerror(CURLE_OUT_OF_MEMORY)};
    handle = f.easy_init();
    if (handle == nullptr) return Error{f.easy_strerror(CURLE_FAILED_INIT)};
    proxies = read_proxy_environment(lookup);
    // Must stay unchanged while the handle lives: configure_handle passes this buffer to libcurl
    // with CURL_BLOB_NOCOPY, so the handle reads it in place.
    ca_pem = collect_trust_store(trust_sources(lookup));
    configure_handle(f, handle, ca_pem, headers.get());
    return {};
  }
};

HttpsClient::HttpsClient(EnvironmentLookup lookup) : state_(std::make_unique<State>()) {
  state_->lookup = std::move(lookup);
}

HttpsClient::~HttpsClient() {
  // Both are only set once libcurl has loaded.
  if (state_->handle != nullptr) state_->curl->value().easy_cleanup(state_->handle);
  // Freed between the two clean-ups: the handle pointed at this list until now, and freeing it
  // calls a libcurl function.
  state_->headers.reset();
  if (state_->global_ready) state_->curl->value().global_cleanup();
}

Result<HttpsAnswer> HttpsClient::get(std::string_view first_url) {
  if (const Result<void> ready = state_->ready(); !ready)
    return request_error(first_url, ready.error().text);
  const CurlLibrary& curl = state_->curl->value();
  auto url = parse_http_url(first_url);
  if (!url) return request_error(first_url, curl.easy_strerror(CURLE_URL_MALFORMAT));
  std::string url_text(first_url);

  for (int request = 1;; ++request) {
    // Chosen anew on every pass, as a redirect can change the scheme or host that the choice
    // depends on.
    const Result<std::string> proxy = choose_proxy(*state_->proxies, *url);
    if (!proxy) return request_error(url_text, proxy.error().text);

    Result<ExchangeAnswer> exchange = run_exchange(curl, state_->handle, url_text, *proxy);
    if (!exchange) return request_error(url_text, exchange.error().text);
    if (exchange->redirect) {
      // A broken redirect body does not matter: the body is never used.
      const std::string& location = *exchange->redirect;
      url = resolve_redirect(*url, location);
      // url_text still holds the address that sent the bad location, so that is the one the error
      // names.
      if (!url) return request_error(url_text, "bad redirect location \"" + location + "\"");
      url_text = url->text();
      // With a limit of 10, requests 1 to 9 may each lead to another; a redirect from request 10
      // stops here, its target named but not fetched.
      if (request == kMaxRequests)
        return request_error(url_text,
                             "stopped after " + std::to_string(kMaxRequests) + " redirects");
      continue;
    }
    // The body may itself hold an error, for example a cut-off gzip stream; that still counts as
    // an answer, with its status.
    return HttpsAnswer{exchange->status, std::move(exchange->body)};
  }
}

}  // namespace yuntai::pairing
