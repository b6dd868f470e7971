#pragma once
// The middleware: panic recovery, the outermost step, which reports anything thrown
// while a request is handled with a stack dump and answers 500; and the log-threshold
// step, which puts the service logger's threshold back to error for every request.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "service/http/handler_types.h"

namespace yuntai::service {

// ---- The stack dump ----

// One line per frame, symbolised where the executable exports its symbols; cut at
// `limit` bytes.
std::string stack_dump(std::size_t limit);

// ---- Panic recovery ----

// The stack dump in the report is cut at this size.
inline constexpr std::size_t kStackDumpBytes = 4096;

Middleware panic_recovery();

// Details for tests follow; not part of the interface.
namespace detail {

// The text of a thrown value: an exception's own message, else the value formatted.
std::string thrown_text(const std::exception_ptr& thrown);

// "[PANIC RECOVER] <error> <dump>" and a line feed.
std::string panic_report(std::string_view error_text, std::string_view dump);

}  // namespace detail

// ---- The log-threshold step ----

// Sets the threshold, then runs the rest of the chain and returns its result unchanged.
Middleware customLogger();  // NOLINT(readability-identifier-naming)

}  // namespace yuntai::service
