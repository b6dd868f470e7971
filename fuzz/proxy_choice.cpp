// The proxy choice from the environment, and NO_PROXY matching: the upper-case
// variable wins when set, a covered host goes direct, a plain-http request through
// HTTP_PROXY in a CGI environment is refused, and a host list covers a host exactly
// when one of its entries does.
//
// Input: a URL, then one "NAME=value" line per environment variable.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pairing/lookup/https_url.h"
#include "pairing/lookup/proxy_choice.h"

namespace {

using yuntai::fuzz::check;
using namespace yuntai::pairing;
using yuntai::pairing::detail::no_proxy_covers;

// A host name of labels of letters, digits and hyphens, as NO_PROXY can name it.
bool is_plain_name(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  for (const char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  }
  return true;
}

void check_no_proxy(std::string_view no_proxy, const HttpUrl& url) {
  const bool covered = no_proxy_covers(no_proxy, url);
  bool some_entry = false;
  for (std::string_view rest = no_proxy;;) {
    const auto comma = rest.find(',');
    if (no_proxy_covers(rest.substr(0, comma), url)) some_entry = true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  check(covered == some_entry, "a list covers a host when one of its entries does");
  check(no_proxy_covers(std::string(no_proxy) + ",*", url), "* covers every host");
  if (is_plain_name(url.host)) {
    check(no_proxy_covers(url.host, url), "a host covers itself");
    check(no_proxy_covers("." + url.host, url), "a domain with a leading dot covers itself");
    check(no_proxy_covers("sub." + url.host, url) == false || url.host.starts_with("sub."),
          "a subdomain does not cover its parent");
    check(no_proxy_covers(url.host + ":" + std::to_string(url.port), url), "the host and its port");
  }
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto lf = input.find('\n');
  const auto url = parse_http_url(input.substr(0, lf));
  if (!url) return 0;

  std::map<std::string, std::string, std::less<>> variables;
  for (input = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
       !input.empty();) {
    const auto end = input.find('\n');
    const auto line = input.substr(0, end);
    const auto equals = line.find('=');
    if (equals != std::string_view::npos) {
      std::string value(line.substr(equals + 1));
      value = value.substr(0, value.find('\0'));  // as a C environment holds it
      variables[std::string(line.substr(0, equals))] = value;
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  const auto lookup = [&variables](const char* name) -> const char* {
    const auto found = variables.find(std::string_view(name));
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  const auto value = [&lookup](const char* upper, const char* lower) {
    const char* v = lookup(upper);
    if (v == nullptr || *v == '\0') v = lookup(lower);
    return std::string(v == nullptr ? "" : v);
  };

  const ProxyEnvironment environment = read_proxy_environment(lookup);
  check(environment.https_proxy == value("HTTPS_PROXY", "https_proxy"), "HTTPS_PROXY first");
  check(environment.http_proxy == value("HTTP_PROXY", "http_proxy"), "HTTP_PROXY first");
  check(environment.no_proxy == value("NO_PROXY", "no_proxy"), "NO_PROXY first");
  check(environment.cgi == (lookup("REQUEST_METHOD") != nullptr), "CGI when REQUEST_METHOD is set");

  check_no_proxy(environment.no_proxy, *url);

  const auto chosen = choose_proxy(environment, *url);
  const std::string& proxy =
      url->scheme == "https" ? environment.https_proxy : environment.http_proxy;
  const bool direct = proxy.empty() || no_proxy_covers(environment.no_proxy, *url);
  if (direct) {
    check(chosen && chosen->empty(), "a covered host or no proxy goes direct");
  } else if (url->scheme == "http" && environment.cgi) {
    check(!chosen, "HTTP_PROXY is refused in a CGI environment");
  } else {
    check(chosen && *chosen == proxy, "the scheme's proxy is used as given");
  }
  return 0;
}
