/*
 * Checks the two text-to-number readers, which both take the whole text or nothing. The integer
 * reader explains a refusal in words that quote the input, while the floating-point one only
 * returns no value. Tables of accepted and refused spellings mark the limits of each.
 */
#include "status/number_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace yuntai::status {
namespace {

TEST(ParseUint64, AcceptsPlainDecimalDigitsUpTo64Bits) {
  EXPECT_EQ(parse_uint64("0").value(), 0u);
  // Leading zeros are allowed and do not switch to octal.
  EXPECT_EQ(parse_uint64("007").value(), 7u);
  EXPECT_EQ(parse_uint64("18446744073709551615").value(), UINT64_MAX);
}

TEST(ParseUint64, RejectsEverythingElseNamingTheText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Empty text, a stray character and a value too large each have their own reason. The last row
  // is UINT64_MAX plus one, the first value that no longer fits.
  const Case cases[] = {
      {"", "cannot read \"\" as an unsigned 64-bit number: empty"},
      {"12a", "cannot read \"12a\" as an unsigned 64-bit number: not a decimal digit string"},
      {"-1", "cannot read \"-1\" as an unsigned 64-bit number: not a decimal digit string"},
      {"+1", "cannot read \"+1\" as an unsigned 64-bit number: not a decimal digit string"},
      {"1 ", "cannot read \"1 \" as an unsigned 64-bit number: not a decimal digit string"},
      {"18446744073709551616",
       "cannot read \"18446744073709551616\" as an unsigned 64-bit number: out of range"},
  };
  for (const Case& c : cases) {
    const auto result = parse_uint64(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(ParseDouble, ReadsWhatTheCLocaleStrtodReads) {
  const double inf = std::numeric_limits<double>::infinity();
  // Hexadecimal forms scale by powers of two: 0x1p3 is 1 * 8, and 0X.8 is 8/16.
  const std::pair<const char*, double> cases[] = {
      {"0.08", 0.08}, {"100", 100},   {"1e-7", 1e-7}, {"2.5E+3", 2500}, {".5", 0.5},
      {"5.", 5},      {"-1.5", -1.5}, {"+2", 2},      {"inf", inf},     {"-Infinity", -inf},
      {"+INF", inf},  {"0x1p3", 8},   {"0X.8", 0.5},
  };
  for (const auto& [text, expected] : cases) {
    const auto value = parse_double(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(*value, expected) << text;
  }
  // NaN is unequal even to itself, so these cannot go in the table above.
  for (const char* text : {"nan", "NaN", "-nan"}) {
    const auto value = parse_double(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_TRUE(std::isnan(*value)) << text;
  }
}

TEST(ParseDouble, RejectsPartialAndOutOfRangeNumbers) {
  // Plain strtod would skip the space in " 1" and stop early in "12a" or "infinit"; here both are
  // refusals. 1e400 is beyond the largest double and must not turn into infinity.
  for (const char* text : {"", "-", "+-1", "--1", "1.2.3", "12a", " 1", "abc", "infinit", "0x",
                           "0xinf", "1e400", "0x1p5000"})
    EXPECT_FALSE(parse_double(text).has_value()) << text;
}

}  // namespace
}  // namespace yuntai::status
