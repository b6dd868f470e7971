#pragma once
// The outermost middleware step: anything thrown while a request is handled is
// reported at the unconditional level with a stack dump and answered 500.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "service/http/http_exchange.h"

namespace yuntai::service {

// The stack dump in the report is cut at this size.
inline constexpr std::size_t kStackDumpBytes = 4096;

Middleware panic_recovery();

// Details for tests follow; not part of the interface.
namespace detail {

// The text of a thrown value: an exception's own message, else the value formatted.
std::string thrown_text(std::exception_ptr thrown);

// "[PANIC RECOVER] <error> <dump>" and a line feed.
std::string panic_report(std::string_view error_text, std::string_view dump);

}  // namespace detail

}  // namespace yuntai::service
