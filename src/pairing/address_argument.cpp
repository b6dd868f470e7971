#include "pairing/address_argument.h"

#include <arpa/inet.h>

#include <algorithm>

#include "pairing/control_escape.h"

namespace yuntai::pairing {
namespace {

// Whether inet_pton(3) reads `text` as an address of `family` (AF_INET or AF_INET6).
bool is_address(int family, std::string_view text) {
  // inet_pton needs a terminated string, which a view need not be. A NUL inside would cut the copy
  // short, but is_plain_ascii has refused that earlier.
  const std::string copy(text);
  in6_addr address;  // room for either family
  return ::inet_pton(family, copy.c_str(), &address) == 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_label(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '-'; });
}

bool is_host_name(std::string_view text) {
  std::string_view last;
  for (std::string_view rest = text;;) {
    const auto dot = rest.find('.');
    // Without a dot this is the whole rest; "a..b" and "a." yield an empty label and are refused.
    last = rest.substr(0, dot);
    if (!is_label(last)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return !std::all_of(last.begin(), last.end(), is_digit);
}

// Blanks, controls and bytes past ASCII, none of which an address or a name holds.
bool is_plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F;
  });
}

}  // namespace

// Plain ASCII is checked first: inet_pton(3) reads a C string, so it alone would take
// "192.0.2.10" followed by a NUL and anything at all.
bool is_ip_address(std::string_view text) {
  if (!is_plain_ascii(text)) return false;
  return is_address(text.find(':') != std::string_view::npos ? AF_INET6 : AF_INET, text);
}

Result<void> check_address_argument(std::string_view text) {
  if (text.size() > kMaxAddressLength)
    return Error{"address longer than " + std::to_string(kMaxAddressLength) + " characters"};
  if (!is_ip_address(text) && !is_host_name(text))
    return Error{"not an IPv4 or IPv6 address or a host name: \"" + escape_controls(text) + "\""};
  return {};
}

std::string url_host(std::string_view address) {
  std::string host(address);
  if (address.find(':') != std::string_view::npos) {
    host.insert(host.begin(), '[');
    host.push_back(']');
  }
  return host;
}

}  // namespace yuntai::pairing
