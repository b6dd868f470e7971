#pragma once
// The shared capture of descriptor 1, under this folder's test namespace.

#include "support/stdout_capture.h"

namespace yuntai::service::testing {
using yuntai::testing::StdoutCapture;
}  // namespace yuntai::service::testing
