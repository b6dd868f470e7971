/*
 * Pins down the text helpers: blank trimming, the last element of a path, and two strict number
 * readers. Both number tests walk a table in which a row carries either a value or a fault. A row
 * with a fault expects a failed result whose error text equals that constant; its value column is
 * a filler and is not compared.
 */
#include "common/text.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimBlanksDropsCLocaleWhiteSpaceAtBothEnds) {
  // Only the ends are trimmed; the blank between number and unit stays.
  EXPECT_EQ(yuntai::trim_blanks(" \t8000000 kB\r\n"), "8000000 kB");
  EXPECT_EQ(yuntai::trim_blanks("\v\f"), "");
  EXPECT_EQ(yuntai::trim_blanks("a b"), "a b");
}

TEST(Text, LastPathElement) {
  EXPECT_EQ(yuntai::last_path_element("/src/service/listener.cpp"), "listener.cpp");
  EXPECT_EQ(yuntai::last_path_element("main.cpp"), "main.cpp");
  // Nothing follows the trailing slash, so the answer is empty, not "dir".
  EXPECT_EQ(yuntai::last_path_element("dir/"), "");
}

}  // namespace

namespace {

using yuntai::kEmptyNumber;
using yuntai::kNotDigits;
using yuntai::kOutOfRange;

TEST(Text, ParseDecimal) {
  struct Case {
    const char* text;
    std::uint64_t value;  // when fault is absent
    std::optional<std::string_view> fault;
  };
  // UINT64_MAX is the last value accepted and one more is out of range. Leading zeros do not mean
  // octal: "007" is 7. Blanks are faults, so padded text has to be trimmed first.
  const Case cases[] = {
      {"0", 0, {}},
      {"007", 7, {}},
      {"18446744073709551615", UINT64_MAX, {}},
      {"18446744073709551616", 0, kOutOfRange},
      {"99999999999999999999", 0, kOutOfRange},
      {"", 0, kEmptyNumber},
      {"+1", 0, kNotDigits},
      {"-1", 0, kNotDigits},
      {" 1", 0, kNotDigits},
      {"1 ", 0, kNotDigits},
      {"0x10", 0, kNotDigits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = yuntai::parse_decimal(c.text);
    if (c.fault) {
      // ASSERT leaves the test here, so error() is not read from a successful result.
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().text, *c.fault);
    } else {
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(parsed.value(), c.value);
    }
  }
}

// The fractions the kernel writes, the double nearest them; every other form strtod
// reads is no number (the kernel-file parsers' tables have more of them).
TEST(ParseDecimalFraction, ReadsDigitsWithAnOptionalFractionAlone) {
  struct Case {
    std::string text;
    double value;  // when fault is absent
    std::optional<std::string_view> fault;
  };
  // A 1 with 400 zeros lies beyond the largest double, about 1.8e308, and must be a fault, not
  // infinity.
  const Case cases[] = {
      {"0.52", 0.52, {}},
      {"17", 17, {}},
      {"0.1000000000000000055511151231257827", 0.1, {}},
      {"", 0, kEmptyNumber},
      {".5", 0, kNotDigits},
      {"5.", 0, kNotDigits},
      {"1.2.3", 0, kNotDigits},
      {"nan(1)", 0, kNotDigits},
      {"1e3", 0, kNotDigits},
      {"-1", 0, kNotDigits},
      {"1" + std::string(400, '0'), 0, kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = yuntai::parse_decimal_fraction(c.text);
    if (c.fault) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().text, *c.fault);
    } else {
      ASSERT_TRUE(parsed.ok());
      // Compared without tolerance: the reader has to return exactly the double the compiler makes
      // of the same number.
      EXPECT_EQ(parsed.value(), c.value);
    }
  }
}

}  // namespace
