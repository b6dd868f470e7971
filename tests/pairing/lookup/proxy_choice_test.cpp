/*
 * Checks how the proxy for a request is read from environment variables and then chosen for a URL.
 * The reading tests hand a fake environment to read_proxy_environment and inspect the
 * ProxyEnvironment it returns, while the choosing tests fill that struct by hand, so either half
 * can fail on its own. The no_proxy matching is tested directly as a table. A choice has three
 * outcomes the tests keep apart: a proxy URL, an empty string for a direct connection, and a
 * refusal with an error text.
 */
#include "pairing/lookup/proxy_choice.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_environment.h"

namespace yuntai::pairing {
namespace {

using detail::no_proxy_covers;
using testing::fake_environment;

// Dereferences the parse result unchecked, so `text` must be a URL that parse_http_url accepts.
HttpUrl url(const char* text) { return *parse_http_url(text); }

// The proxy chosen for `text`; a refusal fails the test.
std::string proxy_for(const ProxyEnvironment& environment, const char* text) {
  const Result<std::string> choice = choose_proxy(environment, url(text));
  // The streamed message is evaluated only when the check fails, so error() is not read on a
  // successful result.
  EXPECT_TRUE(choice.ok()) << text << ": " << choice.error().text;
  // The placeholder differs from "", which stands for a direct connection, so a refusal cannot
  // match that expectation.
  return choice ? *choice : std::string("(refused)");
}

TEST(ReadProxyEnvironment, PrefersTheUpperCaseFormUnlessEmpty) {
  auto env = read_proxy_environment(fake_environment({{"HTTPS_PROXY", "http://upper:1"},
                                                      {"https_proxy", "http://lower:1"},
                                                      {"HTTP_PROXY", ""},
                                                      {"http_proxy", "http://plain:1"},
                                                      {"no_proxy", "a.example"}}));
  EXPECT_EQ(env.https_proxy, "http://upper:1");
  // HTTP_PROXY is present but empty, so the lower-case value is taken.
  EXPECT_EQ(env.http_proxy, "http://plain:1");
  EXPECT_EQ(env.no_proxy, "a.example");
  EXPECT_FALSE(env.cgi);
}

// Presence decides, not the value: an empty REQUEST_METHOD still sets cgi, whereas an empty proxy
// variable counts as unset.
TEST(ReadProxyEnvironment, AnyRequestMethodMeansCgi) {
  EXPECT_TRUE(read_proxy_environment(fake_environment({{"REQUEST_METHOD", ""}})).cgi);
}

TEST(NoProxyCovers, MatchesHostsDomainsAddressesAndPorts) {
  const struct NoProxyCase {
    const char* list;
    const char* url;
    bool covered;
  } cases[] = {
      {"", "https://a.example/", false},
      {"*", "https://a.example/", true},
      {"a.example", "https://A.Example./", true},
      {"a.example", "https://sub.a.example/", true},
      {"a.example", "https://xa.example/", false},
      {".a.example", "https://a.example/", true},
      {"*.a.example", "https://b.a.example/", true},
      {"b.example, a.example ", "https://a.example/", true},
      {"a.example:443", "https://a.example/", true},
      {"a.example:8443", "https://a.example/", false},
      {"a.example:8443", "https://a.example:8443/", true},
      {"10.1.2.3", "http://10.1.2.3/", true},
      {"10.1.2.3", "http://10.1.2.4/", false},
      {"10.0.0.0/8", "http://10.200.0.1/", true},
      {"10.0.0.0/8", "http://11.0.0.1/", false},
      {"10.0.0.0/8", "http://ten.example/", false},
      {"10.0.0.0/33", "http://10.0.0.1/", false},
      {"::1", "http://[::1]:8080/", true},
      {"[::1]:8080", "http://[::1]:8080/", true},
      {"fd00::/8", "http://[fd12::1]/", true},
      {",,", "https://a.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " for " + c.url);
    EXPECT_EQ(no_proxy_covers(c.list, url(c.url)), c.covered);
  }
}

TEST(ChooseProxy, PicksByScheme) {
  ProxyEnvironment env;
  env.https_proxy = "http://tls-proxy:3128";
  env.http_proxy = "http://plain-proxy:3128";
  EXPECT_EQ(proxy_for(env, "https://a.example/"), "http://tls-proxy:3128");
  EXPECT_EQ(proxy_for(env, "http://a.example/"), "http://plain-proxy:3128");
}

TEST(ChooseProxy, NoProxyMeansADirectConnection) {
  ProxyEnvironment env;
  env.https_proxy = "http://tls-proxy:3128";
  env.no_proxy = "a.example";
  EXPECT_EQ(proxy_for(env, "https://a.example/"), "");
  EXPECT_TRUE(choose_proxy(env, url("https://a.example/")).ok());
}

TEST(ChooseProxy, HttpProxyIsNotUsedForHttps) {
  ProxyEnvironment only_plain;
  only_plain.http_proxy = "http://plain-proxy:3128";
  EXPECT_EQ(proxy_for(only_plain, "https://a.example/"), "");
}

TEST(ChooseProxy, RefusesHttpProxyInCgi) {
  ProxyEnvironment env;
  env.http_proxy = "http://from-a-header:1";
  env.cgi = true;
  const auto choice = choose_proxy(env, url("http://a.example/"));
  ASSERT_FALSE(choice.ok());
  // The message has to name the variable that caused the refusal.
  EXPECT_NE(choice.error().text.find("REQUEST_METHOD"), std::string::npos);
  // No proxy wanted, nothing to refuse.
  env.no_proxy = "a.example";
  EXPECT_TRUE(choose_proxy(env, url("http://a.example/")).ok());
  env.https_proxy = "http://tls-proxy:1";
  // b.example is outside no_proxy, yet the call succeeds with cgi and http_proxy still set: the
  // refusal concerns http_proxy alone.
  EXPECT_EQ(proxy_for(env, "https://b.example/"), "http://tls-proxy:1");
}

}  // namespace
}  // namespace yuntai::pairing
