#pragma once
// A text dump of the calling thread's stack, for the panic report.

#include <cstddef>
#include <string>

namespace yuntai::service {

// One line per frame, symbolised where the executable exports its symbols; cut at
// `limit` bytes.
std::string stack_dump(std::size_t limit);

}  // namespace yuntai::service
