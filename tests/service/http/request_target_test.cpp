/*
 * Checks what is decided from the text of a request's target and Host field. One part asks whether
 * a target's form is served for its method, one splits off the path and looks for a key in the
 * query, and one asks whether a host is a single well-formed authority, with or without a port.
 */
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
  // A `#` is refused in each form, CONNECT's included. A scheme is compared whole and without
  // regard to case, so `HTTP` passes and `httpx` does not. `host:1323` under GET is refused for
  // its colon, while `/a:b` passes because it starts with a slash.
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
  // The key is percent-decoded before it is compared, so `pr%65tty` is `pretty`, and its value
  // does not matter. It must match whole: `prettyish` does not count. An absolute target without a
  // path yields `/`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(target_path(c.target), c.path);
    EXPECT_EQ(query_has(c.target, "pretty"), c.pretty);
  }
}

TEST(RequestTarget, HostIsOneAuthority) {
  // In brackets an IPv6 address needs eight groups, or fewer with one `::`, which stands for at
  // least one group: seven groups and `::` pass, eight and `::` do not. A dotted IPv4 tail takes
  // the place of the last two groups, so it follows at most six and nothing may come after it. Its
  // numbers stop at 255 and have no leading zero.
  const struct {
    const char* host;
    bool acceptable;
  } cases[] = {
      {"", true},
      {"a", true},
      {"agent.example:1323", true},
      {"a:", true},  // the port may be empty
      {"192.0.2.1:80", true},
      {"999.1.1.1", true},  // not an IPv4 address, so a registered name
      {"a%2Db", true},
      {"a,b", true},  // sub-delims belong to a registered name
      {"[::1]", true},
      {"[::1]:1323", true},
      {"[2001:db8::1]", true},
      {"[1:2:3:4:5:6:7:8]", true},
      {"[1:2:3:4:5:6:7::]", true},
      {"[::ffff:192.0.2.1]", true},
      {"[1:2:3:4:5:6:192.0.2.1]", true},
      {"[v1.x:y]", true},
      {"a b", false},
      {"a, b", false},
      {"a:x", false},
      {"a:80:90", false},
      {"user@a", false},
      {"a/b", false},
      {"a%2", false},
      {"a%zz", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[]", false},
      {"[192.0.2.1]", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[1:2:3:4:5:6:7:8::]", false},
      {"[1::2::3]", false},
      {"[:::1]", false},
      {"[1:2:3:4:5:6:7]", false},
      {"[12345::]", false},
      {"[::256.0.0.1]", false},
      {"[::01.0.0.1]", false},
      {"[1.2.3.4::]", false},
      {"[v.x]", false},
      {"[v1.]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(host_is_acceptable(c.host), c.acceptable);
  }
}

}  // namespace
}  // namespace yuntai::service
