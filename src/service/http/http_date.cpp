/*
 * Formats a moment as the Date header's text in a per-thread buffer and reuses it while the same
 * second is asked for. No lock is needed, but formatting another second overwrites the text behind
 * earlier views.
 */
#include "service/http/http_date.h"

#include <cstdio>

namespace yuntai::service {
namespace {

// Fixed English names, because strftime's would follow the locale; tm_wday counts from Sunday as
// 0.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct DateCache {
  std::time_t second = -1;
  char text[40] = {};
  int length = 0;
};

thread_local DateCache cache;

}  // namespace

std::string_view detail::http_date(std::time_t when) {
  if (when != cache.second) {
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    cache.length = std::snprintf(
        cache.text, sizeof cache.text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
        utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    cache.second = when;
  }
  return {cache.text, static_cast<std::size_t>(cache.length)};
}

std::string_view http_date_now() { return detail::http_date(std::time(nullptr)); }

}  // namespace yuntai::service
