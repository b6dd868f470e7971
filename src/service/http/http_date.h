#pragma once
// The Date header's value (IMF-fixdate), formatted once per second per thread.

#include <ctime>
#include <string_view>

namespace yuntai::service {

// Now, as "Sun, 06 Nov 1994 08:49:37 GMT"; the view stays valid until the next call on
// the same thread.
std::string_view http_date_now();

// Details for tests follow; not part of the interface.
namespace detail {

// The same for a given moment, with the same cache and lifetime.
std::string_view http_date(std::time_t when);

}  // namespace detail

}  // namespace yuntai::service
