#include "pairing/lookup/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace yuntai::pairing {
namespace {

EnvironmentLookup environment(const std::map<std::string, std::string>& variables) {
  return [variables](const char* name) -> const char* {
    const auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  };
}

HttpUrl url(const char* text) { return *parse_http_url(text); }

TEST(ReadProxyEnvironment, PrefersTheUpperCaseFormUnlessEmpty) {
  auto env = read_proxy_environment(environment({{"HTTPS_PROXY", "http://upper:1"},
                                                 {"https_proxy", "http://lower:1"},
                                                 {"HTTP_PROXY", ""},
                                                 {"http_proxy", "http://plain:1"},
                                                 {"no_proxy", "a.example"}}));
  EXPECT_EQ(env.https_proxy, "http://upper:1");
  EXPECT_EQ(env.http_proxy, "http://plain:1");
  EXPECT_EQ(env.no_proxy, "a.example");
  EXPECT_FALSE(env.cgi);
  EXPECT_TRUE(read_proxy_environment(environment({{"REQUEST_METHOD", ""}})).cgi);
}

TEST(NoProxyCovers, MatchesHostsDomainsAddressesAndPorts) {
  struct Case {
    const char* list;
    const char* url;
    bool covered;
  };
  const Case cases[] = {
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
  for (const auto& c : cases)
    EXPECT_EQ(no_proxy_covers(c.list, url(c.url)), c.covered) << c.list << " " << c.url;
}

TEST(ChooseProxy, PicksByScheme) {
  ProxyEnvironment env;
  env.https_proxy = "http://tls-proxy:3128";
  env.http_proxy = "http://plain-proxy:3128";
  EXPECT_EQ(choose_proxy(env, url("https://a.example/")).proxy, "http://tls-proxy:3128");
  EXPECT_EQ(choose_proxy(env, url("http://a.example/")).proxy, "http://plain-proxy:3128");
  env.no_proxy = "a.example";
  EXPECT_EQ(choose_proxy(env, url("https://a.example/")).proxy, "");
  EXPECT_TRUE(choose_proxy(env, url("https://a.example/")).ok);

  ProxyEnvironment only_plain;
  only_plain.http_proxy = "http://plain-proxy:3128";
  EXPECT_EQ(choose_proxy(only_plain, url("https://a.example/")).proxy, "");
}

TEST(ChooseProxy, RefusesHttpProxyInCgi) {
  ProxyEnvironment env;
  env.http_proxy = "http://from-a-header:1";
  env.cgi = true;
  const auto choice = choose_proxy(env, url("http://a.example/"));
  EXPECT_FALSE(choice.ok);
  EXPECT_NE(choice.error.find("REQUEST_METHOD"), std::string::npos);
  // No proxy wanted, nothing to refuse.
  env.no_proxy = "a.example";
  EXPECT_TRUE(choose_proxy(env, url("http://a.example/")).ok);
  env.https_proxy = "http://tls-proxy:1";
  EXPECT_EQ(choose_proxy(env, url("https://b.example/")).proxy, "http://tls-proxy:1");
}

}  // namespace
}  // namespace yuntai::pairing
