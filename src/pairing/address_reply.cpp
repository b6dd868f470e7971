#include "pairing/address_reply.h"

#include <string>

#include "common/console.h"
#include "pairing/address_argument.h"
#include "pairing/control_escape.h"

namespace yuntai::pairing {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// The first `limit` bytes of `text` or fewer, so as not to end inside a UTF-8 character:
// a character cut in two would show as stray bytes. No character is longer than four
// bytes, so a run of stray continuation bytes costs at most three.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end + 3 > limit && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

}  // namespace

Result<std::string_view> address_in_answer(long status, std::string_view body) {
  if (status < 200 || status > 299) return Error{"answer with status " + decimal(status)};
  const std::string_view address = trim_ascii_space(body);
  if (is_ip_address(address)) return address;
  const std::string_view quoted = utf8_prefix(address, kQuotedBodyLength);
  std::string cause = "answer is no IPv4 or IPv6 address: \"" + escape_controls(quoted) + "\"";
  if (quoted.size() < address.size())
    cause += " and " + decimal(static_cast<std::int64_t>(address.size() - quoted.size())) +
             " bytes more";
  return Error{std::move(cause)};
}

}  // namespace yuntai::pairing
