/*
 * Feeds address_in_answer a status and a body, and expects either the bare address or the exact
 * cause of failure. The status is judged first: a valid address with status 500 fails for its
 * status. A 2xx body is then stripped of white space at both ends, and what remains must be one
 * address and nothing more, or it is quoted in the error.
 */
#include "pairing/address_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace yuntai::pairing {
namespace {

using namespace std::string_literals;

// A plain char pointer, so the table adds it to literals with the `s` suffix; two char pointers
// cannot be added.
constexpr const char* kNoAddress = "answer is no IPv4 or IPv6 address: ";

TEST(AddressReply, TakesOneAddressAnsweredWith2xxAndNothingElse) {
  const std::string page = "<html><body>503 Service Unavailable</body></html>";
  const struct {
    const char* name;
    long status;
    // A std::string, so that a body can hold a NUL. Together with the `s` suffix in its row it
    // keeps the bytes after the NUL, which must make the answer fail.
    std::string body;
    std::string address;  // empty: a failed lookup, with `cause`
    std::string cause;
  } cases[] = {
      {"IPv4", 200, "203.0.113.7", "203.0.113.7", ""},
      {"line feed after it", 200, "203.0.113.7\n", "203.0.113.7", ""},
      {"white space around it", 200, " \t\r\n203.0.113.7\r\n\f\v", "203.0.113.7", ""},
      {"IPv6", 200, "2001:db8::7\n", "2001:db8::7", ""},
      {"IPv4-mapped IPv6", 200, "::ffff:203.0.113.7", "::ffff:203.0.113.7", ""},
      {"another 2xx", 203, "203.0.113.7", "203.0.113.7", ""},
      {"error page", 503, page, "", "answer with status 503"},
      {"address with an error status", 500, "203.0.113.7", "", "answer with status 500"},
      {"not found", 404, "", "", "answer with status 404"},
      {"redirect not followed", 302, "203.0.113.7", "", "answer with status 302"},
      {"informational", 199, "203.0.113.7", "", "answer with status 199"},
      {"just past 2xx", 300, "203.0.113.7", "", "answer with status 300"},
      {"no status", 0, "203.0.113.7", "", "answer with status 0"},
      {"page with 200", 200, "<html>", "", kNoAddress + "\"<html>\""s},
      {"no content", 204, "", "", kNoAddress + "\"\""s},
      {"white space only", 200, " \n", "", kNoAddress + "\"\""s},
      {"two addresses", 200, "203.0.113.7\n203.0.113.8", "",
       kNoAddress + "\"203.0.113.7\\x0A203.0.113.8\""s},
      {"NUL after an address", 200, "203.0.113.7\0<html>"s, "",
       kNoAddress + "\"203.0.113.7\\x00<html>\""s},
      {"one octet too large", 200, "203.0.113.300", "", kNoAddress + "\"203.0.113.300\""s},
      {"in brackets", 200, "[2001:db8::7]", "", kNoAddress + "\"[2001:db8::7]\""s},
      {"with a zone", 200, "fe80::1%eth0", "", kNoAddress + "\"fe80::1%eth0\""s},
      {"host name", 200, "example.org", "", kNoAddress + "\"example.org\""s},
      {"escape sequences", 200, "\x1b]0;owned\x07\xc2\x9b", "",
       kNoAddress + "\"\\x1B]0;owned\\x07\\xC2\\x9B\""s},
      {"long page cut short", 200, std::string(100, 'a'), "",
       kNoAddress + "\""s + std::string(64, 'a') + "\" and 36 bytes more"},
      // 62 bytes and a three-byte character that would end past the 64th: cut before it.
      {"not inside a character", 200, std::string(62, 'a') + "稍等", "",
       kNoAddress + "\""s + std::string(62, 'a') + "\" and 6 bytes more"},
  };
  // Quoted bodies show control bytes as \x and two capital hex digits, and stop at 64 bytes: 100
  // letters give 64 and "36 bytes more". With 62 letters and two three-byte characters, 68 bytes
  // in all, the cut falls back to 62 and leaves 6.
  for (const auto& c : cases) {
    const auto address = address_in_answer(c.status, c.body);
    if (c.address.empty()) {
      // Streamed operands are evaluated only when the assertion fails, so *address is read only if
      // there is a value, and error() below only if there is none.
      ASSERT_FALSE(address) << c.name << ": " << *address;
      EXPECT_EQ(address.error().text, c.cause) << c.name;
    } else {
      ASSERT_TRUE(address) << c.name << ": " << address.error().text;
      EXPECT_EQ(*address, c.address) << c.name;
    }
  }
}

}  // namespace
}  // namespace yuntai::pairing
