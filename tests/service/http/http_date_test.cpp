/*
 * Checks that a count of seconds since the epoch is written as a fixed-width HTTP date in GMT,
 * with two-digit days and English names.
 */
#include "service/http/http_date.h"

#include <gtest/gtest.h>

namespace yuntai::service {
namespace {

TEST(HttpDate, ImfFixdate) {
  const struct {
    std::time_t when;
    std::string_view text;
  } cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {1798761600, "Fri, 01 Jan 2027 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detail::http_date(c.when), c.text);
  }
}

}  // namespace
}  // namespace yuntai::service
