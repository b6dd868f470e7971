#pragma once
// The Date header's value (IMF-fixdate), formatted once per second per thread.

#include <ctime>
#include <string_view>

namespace yuntai::service {

// "Sun, 06 Nov 1994 08:49:37 GMT"; the view stays valid until the next call on the
// same thread.
std::string_view http_date(std::time_t when);
std::string_view http_date_now();

}  // namespace yuntai::service
