// Placeholder until the probes land.
#include "status/sampler.h"

namespace yuntai::status {
void InitCpuBaseline() {}
StatusPtr GetStatus(const StatusPtr&) { return std::make_shared<const Status>(); }
}  // namespace yuntai::status
