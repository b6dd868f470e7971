#include "pairing/lookup/https_url.h"

#include <cctype>

#include "common/text.h"

namespace yuntai::pairing {
namespace {

// The five parts of a URI reference (RFC 3986, section 3), before any check.
struct UriParts {
  // In the optional parts absent and empty differ: "/p?" has an empty query, "/p" has none, and
  // resolve_redirect inherits only an absent one.
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return true;
}

// Servers send Location values with blanks or raw UTF-8; encode what a URL may not hold.
std::string escape_unsafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A blank becomes "%20" and the bytes C3 A9 become "%C3%A9". A "%" passes unchanged, so text
    // already encoded is not encoded twice.
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

UriParts split_reference(std::string_view text) {
  UriParts parts;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    const auto head = text.substr(0, colon);
    // A colon after "/" or "?" is data, so "/a:b" stays a path. "host:8080/x" does read as scheme
    // "host", which to_http_url refuses.
    if (head.find_first_of("/?") == std::string_view::npos && is_scheme(head)) {
      parts.scheme = lower(head);
      text.remove_prefix(colon + 1);
    }
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const auto end = text.find_first_of("/?");
    parts.authority = std::string(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  if (const auto q = text.find('?'); q != std::string_view::npos) {
    parts.query = escape_unsafe(text.substr(q + 1));
    text = text.substr(0, q);
  }
  parts.path = escape_unsafe(text);
  return parts;
}

// RFC 3986, section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      // "./" goes, and "/./" becomes "/": either way two bytes less.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const auto slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const auto next = in.find('/', 1);
      out += in.substr(0, next);
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  return out;
}

// The host and the port text of an authority, userinfo dropped.
struct AuthorityParts {
  // Both views point into the text given to split_authority, which must outlive them.
  std::string_view host;  // without IPv6 brackets
  std::string_view port;  // empty when not given
};

// Nothing when the brackets of an IPv6 host are unbalanced or followed by other than a port.
std::optional<AuthorityParts> split_authority(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  AuthorityParts parts;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) parts.port = rest.substr(1);
  } else {
    // Without brackets the first colon starts the port, so a bare "::1" leaves an empty host,
    // which to_http_url refuses.
    const auto colon = authority.find(':');
    parts.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) parts.port = authority.substr(colon + 1);
  }
  return parts;
}

// A port of 1 to 5 digits from 1 to 65535.
std::optional<int> parse_port(std::string_view text) {
  // Length is judged before value: "00080" is port 80, "000080" is refused.
  if (text.size() > 5) return std::nullopt;
  const auto value = parse_decimal(text);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<HttpUrl> to_http_url(const UriParts& parts) {
  if (!parts.scheme || !parts.authority) return std::nullopt;
  if (*parts.scheme != "http" && *parts.scheme != "https") return std::nullopt;
  HttpUrl url;
  url.scheme = *parts.scheme;
  url.authority = *parts.authority;
  const auto authority = split_authority(url.authority);
  if (!authority) return std::nullopt;
  std::string_view host = authority->host;
  // The dot goes before the check for an empty host, so a host of "." is refused too.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  url.host = lower(host);
  url.port = url.scheme == "https" ? 443 : 80;
  // An authority that ends in ":" has no port text and keeps the default.
  if (!authority->port.empty()) {
    const auto port = parse_port(authority->port);
    if (!port) return std::nullopt;
    url.port = *port;
  }
  url.path = parts.path.empty() ? "/" : parts.path;
  url.has_query = parts.query.has_value();
  if (parts.query) url.query = *parts.query;
  return url;
}

// RFC 3986, section 5.2.3.
std::string merge_paths(const HttpUrl& base, std::string_view relative) {
  const auto slash = base.path.rfind('/');
  return base.path.substr(0, slash == std::string::npos ? 0 : slash + 1) + std::string(relative);
}

}  // namespace

std::string HttpUrl::text() const {
  std::string out = scheme + "://" + authority + path;
  // has_query decides, not the length of the query, so a URL that ended in "?" keeps it.
  if (has_query) out += "?" + query;
  return out;
}

std::optional<HttpUrl> parse_http_url(std::string_view text) {
  auto parts = split_reference(text);
  parts.path = remove_dot_segments(parts.path);
  return to_http_url(parts);
}

std::optional<HttpUrl> resolve_redirect(const HttpUrl& base, std::string_view location) {
  // RFC 3986, section 5.2.2, with the base already absolute.
  UriParts target = split_reference(location);
  if (target.scheme) {
    target.path = remove_dot_segments(target.path);
    return to_http_url(target);
  }
  target.scheme = base.scheme;
  if (target.authority) {
    target.path = remove_dot_segments(target.path);
    return to_http_url(target);
  }
  target.authority = base.authority;
  if (target.path.empty()) {
    // "?page=2" keeps the base path but not its query; "#top", empty once its fragment is gone,
    // leads back to the base URL itself.
    target.path = base.path;
    if (!target.query && base.has_query) target.query = base.query;
  } else if (target.path.starts_with('/')) {
    target.path = remove_dot_segments(target.path);
  } else {
    // Base path "/a/b/c" and location "../d" merge to "/a/b/../d", which becomes "/a/d".
    target.path = remove_dot_segments(merge_paths(base, target.path));
  }
  return to_http_url(target);
}

}  // namespace yuntai::pairing
