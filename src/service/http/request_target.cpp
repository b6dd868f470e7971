/*
 * Reads a request target as plain text, without building any string: the path that picks a route,
 * and whether the query names a parameter. Both cut the fragment before looking for "?", so a "?"
 * after "#" starts no query. The path is a view into the caller's target or a literal, so it must
 * not outlive that target.
 */
#include "service/http/request_target.h"

#include "common/text.h"

namespace yuntai::service {

namespace {

// Compares the form-decoded `encoded` ("+" is a blank, %hh a byte) with `plain`,
// without building the decoded text. A malformed escape never matches.
bool decoded_equals(std::string_view encoded, std::string_view plain) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i, ++at) {
    char c = encoded[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: for "%7", i + 2 equals the size, 2, and the escape
      // is refused.
      if (i + 2 >= encoded.size()) return false;
      const int high = hex_value(encoded[i + 1]);
      const int low = hex_value(encoded[i + 2]);
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (at >= plain.size() || plain[at] != c) return false;
  }
  return at == plain.size();
}

std::string_view strip_fragment(std::string_view target) {
  return target.substr(0, target.find('#'));
}

}  // namespace

std::string_view target_path(std::string_view target) {
  target = strip_fragment(target);
  std::string_view path = target.substr(0, target.find('?'));
  if (!path.empty() && path.front() != '/') {
    const auto scheme_end = path.find("://");
    if (scheme_end == std::string_view::npos) return path;
    const auto path_start = path.find('/', scheme_end + 3);
    return path_start == std::string_view::npos ? std::string_view("/") : path.substr(path_start);
  }
  return path;
}

bool query_has(std::string_view target, std::string_view name) {
  target = strip_fragment(target);
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return false;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // The query is split before decoding, so an escaped "&" or "=" stays part of a name.
    const std::string_view key = pair.substr(0, pair.find('='));
    if (decoded_equals(key, name)) return true;
  }
  return false;
}

}  // namespace yuntai::service
