#pragma once
// Room for many connections: the soft limit of open files raised to the hard limit.

namespace yuntai::service {

// Best effort; a failure leaves the limit as it was.
void raise_open_files_limit() noexcept;

}  // namespace yuntai::service
