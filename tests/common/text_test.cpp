/*
 * Checks three text helpers at their edges: trimming blanks, taking the last element of a path and
 * parsing an unsigned decimal. Parsing runs over a table in which a case expects either a value or
 * a fault.
 */
#include "common/text.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimBlanksDropsCLocaleWhiteSpaceAtBothEnds) {
  EXPECT_EQ(yuntai::trim_blanks(" \t8000000 kB\r\n"), "8000000 kB");
  EXPECT_EQ(yuntai::trim_blanks("\v\f"), "");
  EXPECT_EQ(yuntai::trim_blanks("a b"), "a b");
}

TEST(Text, LastPathElement) {
  EXPECT_EQ(yuntai::last_path_element("/src/service/listener.cpp"), "listener.cpp");
  EXPECT_EQ(yuntai::last_path_element("main.cpp"), "main.cpp");
  // Nothing follows the last slash, so the result is empty rather than "dir".
  EXPECT_EQ(yuntai::last_path_element("dir/"), "");
}

}  // namespace

namespace {

using yuntai::DecimalFault;

TEST(Text, ParseDecimal) {
  struct Case {
    const char* text;
    std::uint64_t value;  // when fault is absent
    std::optional<DecimalFault> fault;
  };
  // 18446744073709551615 is 2^64 - 1, the largest value that fits; one more must be a fault, not a
  // wrap to 0. Leading zeros pass, but signs and blanks are not digits.
  const Case cases[] = {
      {"0", 0, {}},
      {"007", 7, {}},
      {"18446744073709551615", UINT64_MAX, {}},
      {"18446744073709551616", 0, DecimalFault::out_of_range},
      {"99999999999999999999", 0, DecimalFault::out_of_range},
      {"", 0, DecimalFault::empty},
      {"+1", 0, DecimalFault::not_a_digit},
      {"-1", 0, DecimalFault::not_a_digit},
      {" 1", 0, DecimalFault::not_a_digit},
      {"1 ", 0, DecimalFault::not_a_digit},
      {"0x10", 0, DecimalFault::not_a_digit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = yuntai::parse_decimal(c.text);
    if (c.fault) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), *c.fault);
    } else {
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(parsed.value(), c.value);
    }
  }
}

}  // namespace
