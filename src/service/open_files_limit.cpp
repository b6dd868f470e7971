/*
 * Lifts the process's soft descriptor limit to its hard limit, a step that needs no privilege.
 */
#include "service/open_files_limit.h"

#include <sys/resource.h>

namespace yuntai::service {

void raise_open_files_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace yuntai::service
