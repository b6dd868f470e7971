/*
 * Checks the parsing of http and https URLs and the resolution of a redirect's Location against
 * the URL it came from. Parsing yields a normalised host, port and path for connecting, and text()
 * puts the URL back together. Resolution starts from a parsed base and gives another parsed URL,
 * or nothing if the target is not usable over HTTP.
 */
#include "pairing/lookup/https_url.h"

#include <gtest/gtest.h>

#include <utility>

namespace yuntai::pairing {
namespace {

TEST(ParseHttpUrl, TakesHostPortAndTarget) {
  // The host field is lower-cased and loses its final dot, while text() keeps the host as it was
  // written. The path /a/./b/../c shrinks to /a/c, and the fragment is dropped.
  const auto url =
      parse_http_url("HTTPS://user:pw@API.Example.org.:8443/a/./b/../c?format=text#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "api.example.org");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/c");
  EXPECT_EQ(url->text(), "https://user:pw@API.Example.org.:8443/a/c?format=text");
}

TEST(ParseHttpUrl, TakesABracketedIpv6Host) {
  const auto v6 = parse_http_url("http://[::1]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 80);
}

TEST(ParseHttpUrl, AMissingPathOrPortTakesTheDefault) {
  EXPECT_EQ(parse_http_url("https://h")->text(), "https://h/");
  // A colon with no digits after it counts as no port, so https gives 443; an explicit port 0 is
  // refused below.
  EXPECT_EQ(parse_http_url("https://h:")->port, 443);
}

TEST(ParseHttpUrl, RefusesWhatIsNoHttpUrl) {
  for (const char* text :
       {"", "ftp://h/", "https:/h/", "//h/", "https://", "https://:80/", "https://h:0/",
        "https://h:65536/", "https://h:8x/", "https://[::1/", "https://[::1]x/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_http_url(text));
  }
}

TEST(ResolveRedirect, FollowsRfc3986References) {
  const auto base = parse_http_url("https://a.example/b/c/d;p?q");
  ASSERT_TRUE(base);
  // A relative path replaces what follows the last slash of /b/c/d;p, and dot segments are removed
  // afterwards: g;x=1/../y becomes /b/c/g;x=1/../y and then /b/c/y. Steps above the root stop
  // there, as in ../../../g. An empty reference or a bare fragment keeps the base with its query.
  const std::pair<const char*, const char*> cases[] = {
      {"g", "https://a.example/b/c/g"},
      {"./g", "https://a.example/b/c/g"},
      {"g/", "https://a.example/b/c/g/"},
      {"/g", "https://a.example/g"},
      {"//g.example/x", "https://g.example/x"},
      {"?y", "https://a.example/b/c/d;p?y"},
      {"g?y", "https://a.example/b/c/g?y"},
      {"#s", "https://a.example/b/c/d;p?q"},
      {"", "https://a.example/b/c/d;p?q"},
      {"..", "https://a.example/b/"},
      {"../..", "https://a.example/"},
      {"../../../g", "https://a.example/g"},
      {"/./g", "https://a.example/g"},
      {"g;x=1/../y", "https://a.example/b/c/y"},
      {"http://other.example:8080", "http://other.example:8080/"},
      {"HTTPS://X.example/a b", "https://X.example/a%20b"},
      {"/ü", "https://a.example/%C3%BC"},
  };
  for (const auto& [location, expected] : cases) {
    SCOPED_TRACE(location);
    const auto target = resolve_redirect(*base, location);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->text(), expected);
  }
}

TEST(ResolveRedirect, RefusesTargetsThatAreNoHttpUrl) {
  const auto base = parse_http_url("https://a.example/");
  ASSERT_TRUE(base);
  // A scheme without // after it is refused, not read as a path relative to the base.
  for (const char* location :
       {"ftp://a.example/", "mailto:x@a.example", "https:no-host", "//:1/"}) {
    SCOPED_TRACE(location);
    EXPECT_FALSE(resolve_redirect(*base, location));
  }
}

}  // namespace
}  // namespace yuntai::pairing
