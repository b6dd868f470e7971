/*
 * Checks and takes apart request targets and Host values without allocating. target_is_acceptable
 * and host_is_acceptable decide whether a request may go on; target_path and query_has then read
 * the path and look up a query parameter. The helpers follow the URI grammar character by
 * character, and the string views returned point into the caller's text, which must outlive them.
 */
#include "service/http/request_target.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstddef>
#include <cstring>

namespace yuntai::service {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares the form-decoded `encoded` ("+" is a blank, %hh a byte) with `plain`,
// without building the decoded text. A malformed escape never matches.
bool decoded_equals(std::string_view encoded, std::string_view plain) {
  // Counts decoded characters, while i runs over the encoded ones: "a%62" has four characters, but
  // ends with at equal to 2.
  std::size_t at = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i, ++at) {
    char c = encoded[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      // Both hex digits must lie inside the text; "%4" at the end is refused here before anything
      // is read past it.
      if (i + 2 >= encoded.size()) return false;
      const int high = hex_value(encoded[i + 1]);
      const int low = hex_value(encoded[i + 2]);
      if (high < 0 || low < 0) return false;
      // For "%62" this is 6 * 16 + 2 = 98, the letter b.
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (at >= plain.size() || plain[at] != c) return false;
  }
  // Rejects an encoded text that is only the beginning of plain.
  return at == plain.size();
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The scheme of an absolute-form target (RFC 3986: a letter, then letters, digits,
// "+", "-" or ".", then ":"), empty for any other form.
std::string_view scheme_of(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == 0 || colon == std::string_view::npos) return {};
  const std::string_view scheme = target.substr(0, colon);
  const char first = scheme.front();
  // An origin-form target such as "/a:b" holds a colon too, but starts with a slash and so has no
  // scheme.
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return {};
  for (const char c : scheme) {
    if (!is_scheme_char(c)) return {};
  }
  return scheme;
}

// Schemes are case-insensitive.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

std::string_view strip_fragment(std::string_view target) {
  // Without a "#" the search gives npos, and substr returns the whole target.
  return target.substr(0, target.find('#'));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text as well, which lets host_is_acceptable take "example:" with nothing after
// the colon.
bool is_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_sub_delim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// reg-name = *( unreserved / pct-encoded / sub-delims ). Covers IPv4 addresses too,
// which are made of digits and dots alone.
bool is_reg_name(std::string_view text) {
  // An empty text passes, so an empty Host value is accepted.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) {
        return false;
      }
      i += 2;
    } else if (!is_unreserved(text[i]) && !is_sub_delim(text[i])) {
      return false;
    }
  }
  return true;
}

// IPv6address, in the text form inet_pton(3) reads, which is the URI grammar's: eight
// pieces, or fewer around one "::", the last two perhaps an IPv4 address.
bool is_ipv6_address(std::string_view text) {
  char copy[INET6_ADDRSTRLEN];  // the longest such text and its NUL
  // One byte must stay free for the NUL that inet_pton needs, since a string_view need not end in
  // one.
  if (text.size() >= sizeof copy) return false;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  in6_addr address;
  return ::inet_pton(AF_INET6, copy, &address) == 1;
}

// IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool is_ipv_future(std::string_view text) {
  // Four characters is the shortest form, as in "v1.a".
  if (text.size() < 4 || (text.front() != 'v' && text.front() != 'V')) return false;
  const auto dot = text.find('.');
  // A dot at index 1 means no version digits, and a dot at the end means nothing follows it.
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == text.size()) return false;
  for (const char c : text.substr(1, dot - 1)) {
    if (hex_value(c) < 0) return false;
  }
  for (const char c : text.substr(dot + 1)) {
    if (!is_unreserved(c) && !is_sub_delim(c) && c != ':') return false;
  }
  return true;
}

}  // namespace

bool target_is_acceptable(std::string_view method, std::string_view target) {
  if (target.find('#') != std::string_view::npos) return false;
  // A CONNECT target is host:port, and scheme_of would take "example:443" for a target with scheme
  // "example" and have it refused.
  if (method == "CONNECT") return true;
  const std::string_view scheme = scheme_of(target);
  return scheme.empty() || equals_lower(scheme, "http") || equals_lower(scheme, "https");
}

std::string_view target_path(std::string_view target) {
  target = strip_fragment(target);
  std::string_view path = target.substr(0, target.find('?'));
  if (!path.empty() && path.front() != '/') {
    const auto scheme_end = path.find("://");
    // Neither a path nor an absolute URL, such as "*", is returned as it stands.
    if (scheme_end == std::string_view::npos) return path;
    const auto path_start = path.find('/', scheme_end + 3);
    return path_start == std::string_view::npos ? std::string_view("/") : path.substr(path_start);
  }
  return path;
}

bool host_is_acceptable(std::string_view host) {
  std::string_view port_part;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    // From "[::1]:80" this takes "::1" and leaves ":80" as the port part. The brackets are needed
    // because the address has colons of its own.
    const std::string_view literal = host.substr(1, close - 1);
    if (!is_ipv6_address(literal) && !is_ipv_future(literal)) return false;
    port_part = host.substr(close + 1);
  } else {
    // Cut at the first colon, so "a:b:1" leaves ":b:1", which fails the digit check below.
    const auto colon = host.find(':');
    if (!is_reg_name(host.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port_part = host.substr(colon);
  }
  // Text after the closing bracket that does not start with a colon is refused here, as in
  // "[::1]x". Only the digits are checked, not the port's range.
  return port_part.empty() || (port_part.front() == ':' && is_digits(port_part.substr(1)));
}

bool query_has(std::string_view target, std::string_view name) {
  target = strip_fragment(target);
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return false;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Each round drops one pair and its "&", so the loop ends even on empty pairs, as in "a&&b".
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A parameter without "=" counts by its whole text, so "?a" and "?a=1" both have "a".
    const std::string_view key = pair.substr(0, pair.find('='));
    if (decoded_equals(key, name)) return true;
  }
  return false;
}

}  // namespace yuntai::service
