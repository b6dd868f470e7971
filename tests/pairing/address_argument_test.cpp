/*
 * Checks which texts pass as the address of a peer: a bare IPv4 or IPv6 address or a host name,
 * without port, brackets, zone or URL around it. A refusal carries a reason that can be printed,
 * because control characters in the quoted text are escaped. url_host then turns an address into
 * the form a URL needs.
 */
#include "pairing/address_argument.h"

#include <gtest/gtest.h>

#include <string>

namespace yuntai::pairing {
namespace {

using namespace std::string_literals;

TEST(AddressArgument, TakesAddressesAndHostNamesAndRefusesTheRest) {
  // 63 + 63 + 63 + 61 letters and 3 dots make 253 characters, the longest name taken, with three
  // labels at their own limit of 63. Adding one letter gives 254 while the last label is only 62
  // long, so that case fails on the total length alone.
  const std::string longest_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                   std::string(63, 'c') + "." + std::string(61, 'd');
  const struct {
    const char* name;
    // A std::string keeps the bytes behind a NUL. As a C string the NUL case would shrink to
    // "example", which is a valid host name.
    std::string text;
    bool taken;
  } cases[] = {
      {"IPv4", "192.0.2.10", true},
      {"IPv6", "2001:db8::1", true},
      {"IPv4-mapped IPv6", "::ffff:192.0.2.10", true},
      {"host name", "monitor-1.example.org", true},
      {"single label", "localhost", true},
      {"digits in labels", "1e100.net", true},
      {"longest host name", longest_name, true},
      {"longest label", std::string(63, 'x') + ".example", true},
      {"empty", "", false},
      {"one octet too large", "192.0.2.300", false},
      {"three octets", "192.0.2", false},
      {"IPv6 in brackets", "[2001:db8::1]", false},
      {"IPv6 with a zone", "fe80::1%eth0", false},
      {"bad IPv6", "2001:db8:::1", false},
      {"with a port", "192.0.2.10:1323", false},
      {"a URL", "http://192.0.2.10/", false},
      {"blank inside", "192.0.2.10 x", false},
      {"leading blank", " 192.0.2.10", false},
      {"tab", "192.0.2.10\t", false},
      {"line feed", "example.org\n", false},
      {"escape sequence", "x\x1b[2J", false},
      {"NUL", "example\0.org"s, false},
      {"DEL", "example\x7f.org", false},
      {"UTF-8 name", "例子.org", false},
      {"C1 control", "a\u009b", false},
      {"empty label", "example..org", false},
      {"trailing dot", "example.org.", false},
      {"leading hyphen", "-x.example", false},
      {"trailing hyphen", "x-.example", false},
      {"underscore", "my_host.example", false},
      {"label too long", std::string(64, 'x') + ".example", false},
      {"name too long", longest_name + "e", false},
      {"option-like", "--verbose", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_address_argument(c.text).ok(), c.taken);
  }
}

TEST(AddressArgument, TheReasonQuotesTheTextWithItsControlsEscaped) {
  const Result<void> refused = check_address_argument("x\x1b[2J");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, R"(not an IPv4 or IPv6 address or a host name: "x\x1B[2J")");
  // A text over the limit is refused by its length, and the reason does not repeat it.
  const Result<void> too_long = check_address_argument(std::string(254, 'a'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().text, "address longer than 253 characters");
}

TEST(AddressArgument, AnIPv6AddressIsBracketedInAUrl) {
  // Without brackets the colons of the address could not be told from the one before a port.
  EXPECT_EQ(url_host("2001:db8::1"), "[2001:db8::1]");
  EXPECT_EQ(url_host("192.0.2.10"), "192.0.2.10");
  EXPECT_EQ(url_host("example.org"), "example.org");
}

}  // namespace
}  // namespace yuntai::pairing
