#pragma once

#include <string>
#include <string_view>

namespace yuntai::pairing {

// The text of a failed request: Get "URL": cause.
std::string request_error_text(std::string_view url, std::string_view cause);

}  // namespace yuntai::pairing
