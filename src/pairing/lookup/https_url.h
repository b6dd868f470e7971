#pragma once
// Absolute http(s) URLs as the HTTPS client follows them: parsing, the parts the
// proxy choice needs, and resolving a redirect's Location against the URL asked.

#include <optional>
#include <string>
#include <string_view>

namespace yuntai::pairing {

struct HttpUrl {
  std::string scheme;     // lower case: "http" or "https"
  std::string authority;  // as written, userinfo included
  std::string host;       // lower case, without IPv6 brackets or trailing dot
  int port = 0;           // the explicit port, else the scheme's default
  std::string path;       // begins with "/" (an empty path reads as "/")
  std::string query;      // without "?"; meaningful when has_query
  bool has_query = false;

  // scheme "://" authority path ["?" query]; the fragment is never kept.
  std::string text() const;
};

// An absolute URL with scheme http or https and a non-empty host; nothing otherwise.
std::optional<HttpUrl> parse_http_url(std::string_view text);

// The URL a redirect leads to: `location` resolved against `base` as a URI reference
// (RFC 3986, section 5.2), fragment dropped. Nothing when the result is not an
// http(s) URL with a host.
std::optional<HttpUrl> resolve_redirect(const HttpUrl& base, std::string_view location);

}  // namespace yuntai::pairing
