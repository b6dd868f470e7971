#include "service/http/connection_slots.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace yuntai::service {
namespace {

namespace net = boost::asio;

// Memory goes back to the system once the connections have fallen to half of a peak at
// least this high: what a flood of connections took is then free in the heap, and
// malloc keeps freed blocks below the top of the heap for reuse. Halving makes the
// trims rare, one per so many closed connections.
constexpr std::size_t kFloodConnections = 256;

}  // namespace

ConnectionSlot::ConnectionSlot(ConnectionSlots& slots, net::ip::tcp::socket& socket)
    : slots_(slots), socket_(&socket) {
  ++slots_.taken_;
  if (slots_.taken_ > slots_.peak_) slots_.peak_ = slots_.taken_;
  slots_.silence_.push_back(*this);
}

ConnectionSlot::~ConnectionSlot() {
  unlink();
  if (!evicted()) slots_.give_back();
}

void ConnectionSlot::handling() { unlink(); }

void ConnectionSlot::done() {
  unlink();
  if (evicted()) return;
  slots_.silence_.push_back(*this);
  slots_.tell_room();  // it may make room now
}

ConnectionSlots::ConnectionSlots(net::io_context& io, std::size_t capacity)
    : capacity_(capacity), room_(io, net::steady_timer::time_point::max()) {}

bool ConnectionSlots::make_room() {
  if (silence_.empty()) return false;
  ConnectionSlot& longest = silence_.front();
  silence_.pop_front();
  boost::system::error_code ignored;
  // Its task sees the operation it waits in fail and ends; the descriptor is free now.
  longest.socket_->close(ignored);
  longest.socket_ = nullptr;
  give_back();
  return true;
}

net::awaitable<void> ConnectionSlots::wait_for_room() {
  if (!room_made_) {
    room_.expires_at(net::steady_timer::time_point::max());
    co_await room_.async_wait(net::as_tuple(net::use_awaitable));
  }
  room_made_ = false;
}

void ConnectionSlots::give_back() {
  --taken_;
  tell_room();
  left_after_flood();
}

void ConnectionSlots::tell_room() {
  room_made_ = true;
  room_.cancel();
}

void ConnectionSlots::left_after_flood() {
  if (peak_ < kFloodConnections || taken_ > peak_ / 2) return;
  ::malloc_trim(0);
  peak_ = taken_;
}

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
  return limit > held ? limit - held : 0;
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
