#include "service/http/connection_slots.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

namespace yuntai::service {

bool ConnectionSlots::try_take() noexcept {
  std::size_t taken = taken_.load(std::memory_order_relaxed);
  do {
    if (taken >= capacity_) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed));
  return true;
}

void ConnectionSlots::give_back() noexcept { taken_.fetch_sub(1, std::memory_order_relaxed); }

std::size_t detail::open_descriptor_count() {
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(listing);
    return count > 0 ? count - 1 : 0;  // less the listing's own descriptor
  }
  // Without /proc, ask each descriptor below the limit, up to a bound that start-up
  // never reaches.
  rlimit limit{};
  const rlim_t last =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
  std::size_t count = 0;
  for (rlim_t fd = 0; fd < last; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

std::size_t detail::capacity_within(std::size_t limit, std::size_t open) noexcept {
  const std::size_t held = open + kDescriptorReserve;
  return limit > held ? limit - held : 1;
}

std::size_t connection_capacity() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  return detail::capacity_within(static_cast<std::size_t>(limit.rlim_cur),
                                 detail::open_descriptor_count());
}

}  // namespace yuntai::service
