#include "pairing/lookup/https_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"
#include "pairing/lookup/gzip_decoder.h"
#include "pairing/lookup/https_url.h"
#include "pairing/lookup/libraries.h"
#include "pairing/lookup/proxy_choice.h"
#include "pairing/lookup/trust_store.h"

namespace yuntai::pairing {
namespace {

using Clock = std::chrono::steady_clock;

// Connection set-up (name resolution, TCP, proxy tunnel) and the TLS handshake have
// limits of their own; waiting for and reading the answer have none.
constexpr auto kSetupLimit = std::chrono::seconds(30);
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;

// An address is a few bytes; this only stops a runaway answer from filling memory.
constexpr std::size_t kMaxBodyBytes = 1u << 20;
// A redirect's own body is never used; past this much it is not worth reading on.
constexpr std::size_t kMaxDiscardedBytes = 64u << 10;

constexpr const char* kUserAgent = "yuntai-agent/" YUNTAI_AGENT_VERSION;
// Besides Host and User-Agent, only this: "Accept:" with no value drops libcurl's own
// "Accept: */*".
constexpr const char* kRequestHeaders[] = {"Accept:", "Accept-Encoding: gzip"};

struct Transfer {
  // The final answer, once its header block has ended.
  bool answered = false;
  long status = 0;
  bool redirect = false;
  std::string location;
  std::string content_encoding;
  std::string body;
  // The header block being read.
  long block_status = 0;
  std::string block_location;
  std::string block_content_encoding;  // every Content-Encoding line, joined by ","
  std::size_t discarded = 0;
  bool body_too_large = false;
  Clock::time_point started;
  Clock::time_point handshake_started;
  bool in_handshake = false;
  const char* timeout_cause = nullptr;
  const CurlLibrary* curl = nullptr;
  CURL* handle = nullptr;
};

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "HTTP/1.1 302 Found" or "HTTP/2 302": the three digits after the first blank.
long status_of(std::string_view line) {
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  const auto status = parse_decimal(line.substr(blank + 1, 3));
  return status ? static_cast<long>(*status) : 0;
}

// `text` begins with `lower_prefix`, letters compared without regard to case.
bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() &&
         std::equal(lower_prefix.begin(), lower_prefix.end(), text.begin(), [](char want, char c) {
           return want == std::tolower(static_cast<unsigned char>(c));
         });
}

bool equals_folded(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && starts_with_folded(text, lower);
}

// Header names are compared without regard to case.
constexpr std::string_view kLocationName = "location:";
constexpr std::string_view kContentEncodingName = "content-encoding:";

// Each header line, the status line and the blank line that ends a block.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.block_status = status_of(line);
    t.block_location.clear();
    t.block_content_encoding.clear();
  } else if (starts_with_folded(line, kLocationName)) {
    t.block_location = trim_blanks(line.substr(kLocationName.size()));
  } else if (starts_with_folded(line, kContentEncodingName)) {
    // Repeated lines of a list-valued field make one list (RFC 9110, section 5.3).
    if (!t.block_content_encoding.empty()) t.block_content_encoding += ',';
    t.block_content_encoding += trim_blanks(line.substr(kContentEncodingName.size()));
  } else if (trim_blanks(line).empty() && t.block_status >= 200) {
    t.answered = true;
    t.status = t.block_status;
    t.redirect = is_redirect_status(t.block_status) && !t.block_location.empty();
    t.location = t.block_location;
    t.content_encoding = t.block_content_encoding;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.redirect) {
    t.discarded += n;
    return t.discarded > kMaxDiscardedBytes ? 0 : n;
  }
  if (t.body.size() + n > kMaxBodyBytes) {
    t.body_too_large = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

// Called by libcurl right before each TLS handshake starts.
CURLcode on_tls_context(CURL*, void*, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.in_handshake = true;
  t.handshake_started = Clock::now();
  return CURLE_OK;
}

// Called by libcurl at least once a second: enforces the set-up and handshake limits.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  curl_off_t pretransfer = 0;
  t.curl->easy_getinfo(t.handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer > 0 || t.answered) return 0;
  const auto now = Clock::now();
  if (t.in_handshake && now - t.handshake_started > kHandshakeLimit) {
    t.timeout_cause = "SSL connection timeout";
    return 1;
  }
  if (!t.in_handshake && now - t.started > kSetupLimit) {
    t.timeout_cause = "Connection timed out after 30000 milliseconds";
    return 1;
  }
  return 0;
}

std::string body_too_large_cause() {
  return "response body larger than " + std::to_string(kMaxBodyBytes) + " bytes";
}

// Why a transfer failed: the limits enforced here, else libcurl's own words.
std::string failure_cause(const Transfer& t, const char* error_buffer, CURLcode code) {
  if (t.timeout_cause != nullptr) return t.timeout_cause;
  if (t.body_too_large) return body_too_large_cause();
  if (error_buffer[0] != '\0') return std::string(trim_blanks(error_buffer));
  return t.curl->easy_strerror(code);
}

// The body as the server meant it: a lone gzip coding undone, under the same limit as
// a body that came uncoded; any other coding is left as it came.
Result<std::string> undo_content_coding(std::string body, std::string_view content_encoding) {
  if (!detail::is_gzip_alone(content_encoding)) return body;
  const Result<ZlibLibrary> zlib = load_zlib_library();
  if (!zlib) return zlib.error();
  Result<std::string, GzipFault> decoded = decode_gzip(*zlib, body, kMaxBodyBytes);
  if (decoded) return std::move(*decoded);
  if (decoded.error() == GzipFault::too_large) return Error{body_too_large_cause()};
  return Error{std::string(gzip_fault_text(decoded.error()))};
}

}  // namespace

namespace detail {

bool is_gzip_alone(std::string_view content_encoding) {
  std::string_view coding;
  for (std::string_view rest = content_encoding; !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string_view element = trim_blanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Empty list elements count for nothing (RFC 9110, section 5.6.1).
    if (element.empty()) continue;
    if (!coding.empty()) return false;
    coding = element;
  }
  // Content codings are compared without regard to case (RFC 9110, section 8.4.1).
  return equals_folded(coding, "gzip") || equals_folded(coding, "x-gzip");
}

}  // namespace detail

HeaderList request_headers(const CurlLibrary& curl) {
  HeaderList list(nullptr, HeaderListFree{curl.slist_free_all});
  for (const char* header : kRequestHeaders) {
    curl_slist* longer = curl.slist_append(list.get(), header);
    if (longer == nullptr) return HeaderList(nullptr, list.get_deleter());
    // The list is now `longer`: hand it over without freeing the nodes it shares.
    static_cast<void>(list.release());
    list.reset(longer);
  }
  return list;
}

void configure_handle(const CurlLibrary& curl, CURL* handle, const std::string& ca_pem,
                      curl_slist* headers) {
  set_option(curl, handle, CURLOPT_NOSIGNAL, 1L);
  set_option(curl, handle, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(curl, handle, CURLOPT_FOLLOWLOCATION, 0L);
  set_option(curl, handle, CURLOPT_HTTPGET, 1L);
  set_option(curl, handle, CURLOPT_USERAGENT, kUserAgent);
  // libcurl would undo every coding it knows, and accept a gzip stream cut short; the
  // body comes here as sent and only gzip is undone, in undo_content_coding.
  set_option(curl, handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set_option(curl, handle, CURLOPT_HTTPHEADER, headers);
  set_option(curl, handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set_option(curl, handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The proxy for each request is decided by the caller; libcurl must not add its own
  // choice from the environment, and NO_PROXY has already been applied.
  set_option(curl, handle, CURLOPT_NOPROXY, "");

  curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_NOCOPY};
  for (const auto option :
       {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}) {
    set_option(curl, handle, option, static_cast<char*>(nullptr));
  }
  set_option(curl, handle, CURLOPT_CAINFO_BLOB, &blob);
  set_option(curl, handle, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  set_option(curl, handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(curl, handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set_option(curl, handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set_option(curl, handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set_option(curl, handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set_option(curl, handle, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));

  // A backstop only: the set-up and handshake limits are enforced in on_progress.
  const auto backstop =
      std::chrono::duration_cast<std::chrono::milliseconds>(kSetupLimit + kHandshakeLimit);
  set_option(curl, handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(backstop.count()));
  set_option(curl, handle, CURLOPT_TCP_KEEPALIVE, 1L);
  set_option(curl, handle, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  set_option(curl, handle, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  set_option(curl, handle, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);

  set_option(curl, handle, CURLOPT_HEADERFUNCTION, on_header);
  set_option(curl, handle, CURLOPT_WRITEFUNCTION, on_body);
  set_option(curl, handle, CURLOPT_SSL_CTX_FUNCTION, on_tls_context);
  set_option(curl, handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  set_option(curl, handle, CURLOPT_NOPROGRESS, 0L);
}

Result<ExchangeAnswer> run_exchange(const CurlLibrary& curl, CURL* handle, const std::string& url,
                                    const std::string& proxy) {
  Transfer transfer;
  transfer.curl = &curl;
  transfer.handle = handle;
  transfer.started = Clock::now();
  char error_buffer[CURL_ERROR_SIZE] = {};
  set_option(curl, handle, CURLOPT_URL, url.c_str());
  set_option(curl, handle, CURLOPT_PROXY, proxy.c_str());
  set_option(curl, handle, CURLOPT_ERRORBUFFER, error_buffer);
  for (const auto option :
       {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_SSL_CTX_DATA, CURLOPT_XFERINFODATA}) {
    set_option(curl, handle, option, &transfer);
  }

  const CURLcode code = curl.easy_perform(handle);
  set_option(curl, handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  // Without an error, a transfer that got no final answer fails with an empty cause.
  std::string cause =
      code == CURLE_OK ? std::string() : failure_cause(transfer, error_buffer, code);
  if (!transfer.answered) return Error{std::move(cause)};
  ExchangeAnswer answer{transfer.status, std::nullopt, std::string()};
  if (transfer.redirect) {
    answer.redirect = std::move(transfer.location);
  } else if (code == CURLE_OK) {
    answer.body = undo_content_coding(std::move(transfer.body), transfer.content_encoding);
  }
  if (code != CURLE_OK) answer.body = Error{std::move(cause)};
  return answer;
}

// ---- The client ---------------------------------------------------------------------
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
  std::function<const char*(const char*)> lookup;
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

HttpsClient::HttpsClient(std::function<const char*(const char*)> lookup)
    : state_(std::make_unique<State>()) {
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
