// URLs as the HTTPS client follows them: what parses is an http(s) URL with a host, a
// port in range and a path from "/", whose text parses back to the same URL; a
// redirect's Location resolves to such a URL, an absolute one to itself.
//
// Input: the URL asked, then, after a line feed, a Location.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.h"
#include "pairing/lookup/https_url.h"

namespace {

using yuntai::fuzz::check;
using namespace yuntai::pairing;

bool same(const HttpUrl& a, const HttpUrl& b) {
  return a.scheme == b.scheme && a.authority == b.authority && a.host == b.host &&
         a.port == b.port && a.path == b.path && a.has_query == b.has_query &&
         (!a.has_query || a.query == b.query);
}

void check_url(const HttpUrl& url) {
  check(url.scheme == "http" || url.scheme == "https", "the scheme is http or https");
  check(!url.host.empty(), "the host is not empty");
  for (const char c : url.host)
    check(!std::isupper(static_cast<unsigned char>(c)), "the host is lower case");
  check(url.port >= 1 && url.port <= 65535, "the port is in range");
  check(url.path.starts_with('/'), "the path begins with /");
  const auto again = parse_http_url(url.text());
  check(again.has_value(), "the URL's text parses");
  check(same(*again, url), "the URL's text parses to the same URL");
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<std::string_view> location;
  if (const auto lf = input.find('\n'); lf != std::string_view::npos) {
    location = input.substr(lf + 1);
    input = input.substr(0, lf);
  }
  const auto base = parse_http_url(input);
  if (base) check_url(*base);
  if (!base || !location) return 0;

  const auto target = resolve_redirect(*base, *location);
  if (!target) return 0;
  check_url(*target);
  const auto absolute = resolve_redirect(*base, target->text());
  check(absolute && same(*absolute, *target), "an absolute Location resolves to itself");
  return 0;
}
