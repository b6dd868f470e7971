#include "pairing/lookup/proxy_choice.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>

#include "common/text.h"

namespace yuntai::pairing {
namespace {

std::string first_set(const std::function<const char*(const char*)>& lookup, const char* upper,
                      const char* lower) {
  const char* value = lookup(upper);
  if (value == nullptr || *value == '\0') value = lookup(lower);
  return value == nullptr ? std::string() : std::string(value);
}

// An IP address in network byte order; `size` is 4 or 16.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  int size = 0;
};

std::optional<IpAddress> parse_ip(std::string_view text) {
  if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
  // inet_pton needs a terminated string, which a view does not promise, hence the copy below; this
  // length check leaves room for the final zero.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IpAddress ip;
  if (::inet_pton(AF_INET, buf, ip.bytes.data()) == 1) {
    ip.size = 4;
  } else if (::inet_pton(AF_INET6, buf, ip.bytes.data()) == 1) {
    ip.size = 16;
  } else {
    return std::nullopt;
  }
  return ip;
}

// Compares whole bytes while 8 or more bits remain, then the top bits of the next byte: with bits
// 20 the masks are 0xFF, 0xFF and 0xF0. Zero bits match any address. bits must not exceed 128, or
// the index runs past the array.
bool same_prefix(const IpAddress& a, const IpAddress& b, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

bool cidr_covers(std::string_view entry, std::string_view host) {
  const auto slash = entry.find('/');
  const auto network = parse_ip(entry.substr(0, slash));
  const auto address = parse_ip(host);
  if (!network || !address || network->size != address->size) return false;
  const auto bits_text = entry.substr(slash + 1);
  if (bits_text.size() > 3) return false;
  const auto bits = parse_decimal(bits_text);
  // Keeps same_prefix inside the address: /33 is refused for IPv4 but accepted for IPv6.
  if (!bits || *bits > static_cast<std::uint64_t>(network->size) * 8) return false;
  return same_prefix(*network, *address, static_cast<int>(*bits));
}

// A NO_PROXY entry split into its host and its port, when it gives one.
struct NoProxyEntry {
  std::string_view host;
  std::optional<int> port;
};

// "host:port" or "[v6]:port"; a bare IPv6 address, or a port of other than 1 to 5
// digits, leaves the whole entry as the host.
NoProxyEntry split_port(std::string_view entry) {
  const auto colon = entry.rfind(':');
  if (colon == std::string_view::npos) return {entry, std::nullopt};
  const bool bracketed = entry.starts_with('[');
  if (!bracketed && entry.find(':') != colon) return {entry, std::nullopt};  // IPv6, no brackets
  // The last colon of "[::1]" lies inside the brackets and separates no port; in "[::1]:8080" it
  // follows the closing bracket.
  if (bracketed && (colon == 0 || entry[colon - 1] != ']')) return {entry, std::nullopt};
  const auto digits = entry.substr(colon + 1);
  if (digits.size() > 5) return {entry, std::nullopt};
  const auto value = parse_decimal(digits);
  if (!value) return {entry, std::nullopt};
  return {entry.substr(0, colon), static_cast<int>(*value)};
}

// Host names compare without regard to case.
bool equals_nocase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool domain_covers(std::string_view domain, std::string_view host) {
  if (domain.starts_with("*.")) domain.remove_prefix(1);
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (domain.ends_with('.')) domain.remove_suffix(1);
  if (domain.empty()) return false;
  if (equals_nocase(domain, host)) return true;
  // The character before the suffix must be a dot: example.com covers api.example.com but not
  // notexample.com. The size test comes first so that the index cannot wrap.
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         equals_nocase(host.substr(host.size() - domain.size()), domain);
}

bool entry_covers(std::string_view entry, const HttpUrl& url) {
  if (entry == "*") return true;
  // Tested before the port split, since an IPv6 range holds colons of its own.
  if (entry.find('/') != std::string_view::npos) return cidr_covers(entry, url.host);
  const auto [host, port] = split_port(entry);
  if (port && *port != url.port) return false;
  // Addresses compare as bytes, so different spellings of one IPv6 address match.
  if (const auto ip = parse_ip(host)) {
    const auto target = parse_ip(url.host);
    return target && target->size == ip->size && same_prefix(*ip, *target, ip->size * 8);
  }
  return domain_covers(host, url.host);
}

}  // namespace

namespace detail {

bool no_proxy_covers(std::string_view no_proxy, const HttpUrl& url) {
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    const auto entry = trim_blanks(no_proxy.substr(0, comma));
    if (!entry.empty() && entry_covers(entry, url)) return true;
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would leave the last entry in
    // place forever.
    if (comma == std::string_view::npos) break;
    no_proxy.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace detail

ProxyEnvironment read_proxy_environment(const std::function<const char*(const char*)>& lookup) {
  ProxyEnvironment environment;
  environment.https_proxy = first_set(lookup, "HTTPS_PROXY", "https_proxy");
  environment.http_proxy = first_set(lookup, "HTTP_PROXY", "http_proxy");
  environment.no_proxy = first_set(lookup, "NO_PROXY", "no_proxy");
  environment.cgi = lookup("REQUEST_METHOD") != nullptr;
  return environment;
}

Result<std::string> choose_proxy(const ProxyEnvironment& environment, const HttpUrl& url) {
  const std::string& proxy =
      url.scheme == "https" ? environment.https_proxy : environment.http_proxy;
  // Tested before the CGI check, so a host that NO_PROXY covers gets a direct connection rather
  // than the refusal.
  if (proxy.empty() || detail::no_proxy_covers(environment.no_proxy, url)) return std::string();
  if (url.scheme == "http" && environment.cgi) {
    return Error{
        "refusing to use the proxy of HTTP_PROXY: REQUEST_METHOD is set (CGI environment)"};
  }
  return proxy;
}

}  // namespace yuntai::pairing
