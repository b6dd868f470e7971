#pragma once
// Taking one snapshot of the host.

#include "status/status.h"

namespace yuntai::status {

// Fills the CPU-time baseline; called once at process start, before anything else.
void InitCpuBaseline();  // NOLINT(readability-identifier-naming)

// A fresh snapshot measured against `lastStatus` (may be null). Metric failures print
// console lines and leave zeros; a record is always returned.
StatusPtr GetStatus(const StatusPtr& lastStatus);  // NOLINT(readability-identifier-naming)

}  // namespace yuntai::status
