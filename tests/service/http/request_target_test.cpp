#include "service/http/request_target.h"

#include <gtest/gtest.h>

namespace yuntai::service {
namespace {

TEST(RequestTarget, AcceptsOnlyTheFormsTheLayerServes) {
  const struct {
    const char* method;
    const char* target;
    bool acceptable;
  } cases[] = {
      {"GET", "/", true},
      {"GET", "/?pretty", true},
      {"GET", "/a:b", true},
      {"OPTIONS", "*", true},
      {"GET", "http://host:1323/", true},
      {"GET", "HTTP://host/", true},
      {"GET", "https://host/x", true},
      {"GET", "index.html", true},  // no scheme: answered by the router (404)
      {"CONNECT", "host:443", true},
      {"GET", "/#top", false},
      {"GET", "/x?a=1#b", false},
      {"CONNECT", "host:443#x", false},
      {"GET", "ftp://host/", false},
      {"GET", "httpx://host/", false},
      {"GET", "mailto:someone@example.org", false},
      {"GET", "host:1323", false},  // authority-form belongs to CONNECT alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(target_is_acceptable(c.method, c.target), c.acceptable);
  }
}

TEST(RequestTarget, PathAndQueryOfEachForm) {
  const struct {
    const char* target;
    const char* path;
    bool pretty;
  } cases[] = {
      {"/", "/", false},
      {"/x?pretty", "/x", true},
      {"/x?a=1&pr%65tty=", "/x", true},
      {"/x?prettyish", "/x", false},
      {"http://host:1323", "/", false},
      {"http://host:1323/y?pretty", "/y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(target_path(c.target), c.path);
    EXPECT_EQ(query_has(c.target, "pretty"), c.pretty);
  }
}

}  // namespace
}  // namespace yuntai::service
