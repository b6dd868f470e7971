/*
 * Pins the text format of log lines: how a message is quoted and escaped, and how a time is
 * written. Two small helpers wrap the append functions, giving each case a fresh string to
 * compare. The offset from UTC is an argument, so the results do not depend on the time zone of
 * the machine.
 */
#include "service/log/log_line.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace yuntai::service {

// ---- Log format ----

namespace {

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

TEST(QuotedMessage, EscapesExactlyWhatIsNotPrintable) {
  const struct {
    std::string_view text;
    std::string_view written;
  } cases[] = {
      {"", R"("")"},
      {"listen tcp :1323: bind: address already in use",
       R"("listen tcp :1323: bind: address already in use")"},
      {"say \"hi\"\n", R"("say \"hi\"\n")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"青岫云台 ⇨ é ✓", "\"青岫云台 ⇨ é ✓\""},
      {"\xff", R"("\xff")"},
      {"a\xe4\xb8z", R"("a\xe4\xb8z")"},              // cut-off sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate half
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\u00a0|\u200b|\ufeff|\u2028", R"("\u00a0|\u200b|\ufeff|\u2028")"},
      {"\U000e0001 \U0010fffd", R"("\U000e0001 \U0010fffd")"},
      {"\u0085", R"("\u0085")"},  // C1 control
      {"😀", "\"😀\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(quoted(c.text), c.written);
  }
}

std::string rfc3339(std::int64_t seconds, std::int64_t nanos, long offset) {
  std::string out;
  // The cast is needed where the clock ticks more coarsely than a nanosecond; there the 1 ns case
  // would lose its fraction.
  const std::chrono::system_clock::time_point when{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos))};
  detail::append_rfc3339(out, when, offset);
  return out;
}

// Offsets are seconds east of UTC, and zero is written "Z". Trailing zeros of the fraction go, so
// 250000000 ns gives ".25", and a zero fraction loses its point too. An offset of -12600 s moves
// midnight back to 20:30 on the day before, "-03:30".
TEST(LogTime, Rfc3339WithTrimmedFractionAndOffset) {
  const std::int64_t t = 1798761600;  // 2027-01-01T00:00:00Z
  const struct {
    std::int64_t seconds;
    std::int64_t nanos;
    long offset;
    std::string_view written;
  } cases[] = {
      {t, 0, 0, "2027-01-01T00:00:00Z"},
      {t, 500000000, 0, "2027-01-01T00:00:00.5Z"},
      {t, 123456789, 0, "2027-01-01T00:00:00.123456789Z"},
      {t, 1000, 0, "2027-01-01T00:00:00.000001Z"},
      {t, 1, 0, "2027-01-01T00:00:00.000000001Z"},
      {t, 250000000, 8 * 3600, "2027-01-01T08:00:00.25+08:00"},
      {t, 0, -(3 * 3600 + 30 * 60), "2026-12-31T20:30:00-03:30"},
      {t + 59, 0, 5 * 3600 + 45 * 60, "2027-01-01T05:45:59+05:45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(rfc3339(c.seconds, c.nanos, c.offset), c.written);
  }
}

}  // namespace

}  // namespace yuntai::service
