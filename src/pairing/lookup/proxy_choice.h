#pragma once
// Which proxy, if any, a request goes through, from the proxy variables of the
// environment. Decisions only: the environment comes in through a lookup function.

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pairing/lookup/https_url.h"

namespace yuntai::pairing {

struct ProxyEnvironment {
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string no_proxy;     // NO_PROXY, else no_proxy
  bool cgi = false;         // REQUEST_METHOD is set: HTTP_PROXY may come from a request header
};

// Of each pair the upper-case form when it is set and not empty, else the lower-case one.
// `lookup` returns a variable's value, or nullptr when it is not set (like getenv), so
// that a test can give variables of its own.
ProxyEnvironment read_proxy_environment(const std::function<const char*(const char*)>& lookup);

// The proxy URL as given, empty for a direct connection: HTTPS_PROXY for https URLs,
// HTTP_PROXY for plain http ones, unless NO_PROXY covers the host. A plain-http request
// that would use HTTP_PROXY in a CGI environment is refused, with the reason.
Result<std::string> choose_proxy(const ProxyEnvironment& environment, const HttpUrl& url);

// Details for tests follow; not part of the interface.
namespace detail {

// True when the comma-separated host list `no_proxy` names the URL's host (and port,
// where an entry gives one). Entries: "*", a domain (which also covers its
// subdomains; a leading "." or "*." changes nothing), an IP address, or a CIDR range.
bool no_proxy_covers(std::string_view no_proxy, const HttpUrl& url);

}  // namespace detail
}  // namespace yuntai::pairing
