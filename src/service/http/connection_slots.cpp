#include "service/http/connection_slots.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <algorithm>
#include <array>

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
// What closing a connection at once reads and drops of what its client sent: what a
// receive buffer holds, and a bound for the rest.
constexpr std::size_t kDropChunkBytes = 4096;
constexpr std::size_t kCloseDrainBytes = 64u << 10;

}  // namespace

ClientKey client_key_of(const net::ip::address& remote) {
  ClientKey key;
  if (remote.is_v6() && !remote.to_v6().is_v4_mapped()) {
    const auto bytes = remote.to_v6().to_bytes();
    for (std::size_t i = 0; i < 8; ++i) key.high = key.high << 8 | bytes[i];  // the /64
    key.low = std::uint64_t{1} << 32;  // apart from every IPv4 key, which fits in 32 bits
    return key;
  }
  const auto v4 = remote.is_v6() ? net::ip::make_address_v4(net::ip::v4_mapped, remote.to_v6())
                                 : remote.to_v4();
  key.low = v4.to_uint();
  return key;
}

ConnectionSlot::ConnectionSlot(ConnectionSlots& slots, net::ip::tcp::socket& socket)
    : slots_(&slots), socket_(&socket) {
  boost::system::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  // A peer gone already counts under no address of its own; it ends at its first read.
  group_ = &slots_->join(ec ? ClientKey{} : client_key_of(remote.address()));
  ++slots_->taken_;
  if (slots_->taken_ > slots_->peak_) slots_->peak_ = slots_->taken_;
  file(State::idle);
}

ConnectionSlot::~ConnectionSlot() {
  in_group.unlink();
  in_all.unlink();
  if (!slots_) return;
  if (group_) slots_->leave(*group_);
  if (!evicted()) slots_->give_back();
}

void ConnectionSlot::file(State state) {
  in_group.unlink();
  in_all.unlink();
  state_ = state;
  if (state == State::handling) {  // never makes room, and needs no time
    slots_->handling_.push_back(*this);
    return;
  }
  since_ = std::chrono::steady_clock::now();
  switch (state) {
    case State::idle:
      group_->idle.push_back(*this);
      slots_->idle_.push_back(*this);
      break;
    case State::writing:
      group_->writing.push_back(*this);
      slots_->writing_.push_back(*this);
      break;
    case State::closing:
      slots_->closing_.push_back(*this);
      break;
    case State::handling:
      break;
  }
}

void ConnectionSlot::handling() {
  if (!evicted() && !closing()) file(State::handling);
}

void ConnectionSlot::writing() {
  if (!evicted()) file(closing() ? State::closing : State::writing);
}

void ConnectionSlot::progress() { writing(); }

void ConnectionSlot::done() {
  if (evicted() || closing()) return;
  file(State::idle);
  slots_->tell_room();  // it may make room after its grace period
}

ConnectionSlots::ConnectionSlots(net::io_context& io, std::size_t capacity,
                                 std::chrono::milliseconds grace)
    : capacity_(capacity), grace_(grace), room_(io, net::steady_timer::time_point::max()) {}

ConnectionSlots::~ConnectionSlots() {
  for (SlotsOfAll* all : {&idle_, &writing_, &closing_, &handling_}) {
    for (ConnectionSlot& slot : *all) slot.slots_ = nullptr;
  }
}

ClientGroup& ConnectionSlots::join(const ClientKey& key) {
  ClientGroup& group = groups_[key];
  group.key = key;
  ++group.count;
  move_to_tier(group);
  return group;
}

void ConnectionSlots::leave(ClientGroup& group) {
  --group.count;
  if (group.count == 0) {
    group.in_tier.unlink();
    groups_.erase(group.key);
  } else {
    move_to_tier(group);
  }
  while (most_ > 0 && tiers_[most_].empty()) --most_;
}

void ConnectionSlots::move_to_tier(ClientGroup& group) {
  group.in_tier.unlink();
  while (tiers_.size() <= group.count) tiers_.emplace_back();
  tiers_[group.count].push_back(group);
  if (group.count > most_) most_ = group.count;
}

bool ConnectionSlots::qualifies(const SlotsOfAll& all, Clock::time_point now) const {
  return !all.empty() && all.front().since_ + grace_ <= now;
}

ConnectionSlot* ConnectionSlots::choose(SlotsOfGroup ClientGroup::*list, Clock::time_point now) {
  for (std::size_t count = most_; count > 0; --count) {
    for (ClientGroup& group : tiers_[count]) {
      SlotsOfGroup& slots = group.*list;
      if (!slots.empty() && slots.front().since_ + grace_ <= now) return &slots.front();
    }
  }
  return nullptr;
}

bool ConnectionSlots::make_room() {
  const auto now = Clock::now();
  if (qualifies(idle_, now)) {
    ConnectionSlot* chosen = choose(&ClientGroup::idle, now);
    close_now(chosen ? *chosen : idle_.front());
    return true;
  }
  // One asked to close that has not got its answer out since.
  if (qualifies(closing_, now)) {
    close_now(closing_.front());
    return true;
  }
  // One writer at a time is asked to close: its slot comes back when it has.
  if (closing_.empty() && qualifies(writing_, now)) {
    ConnectionSlot* chosen = choose(&ClientGroup::writing, now);
    ConnectionSlot& writer = chosen ? *chosen : writing_.front();
    leave(*writer.group_);
    writer.group_ = nullptr;
    writer.file(ConnectionSlot::State::closing);
  }
  return false;
}

ConnectionSlots::Clock::time_point ConnectionSlots::next_chance() const {
  auto next = Clock::time_point::max();
  for (const SlotsOfAll* all : {&idle_, &closing_, closing_.empty() ? &writing_ : &closing_}) {
    if (!all->empty()) next = std::min(next, all->front().since_ + grace_);
  }
  return next;
}

void ConnectionSlots::close_now(ConnectionSlot& slot) {
  // What the client sent and nobody read would make the close a reset, which throws
  // away the answers it has not read yet; the rest of its answers still go out.
  std::array<char, kDropChunkBytes> dropped;
  const int fd = slot.socket_->native_handle();
  for (std::size_t total = 0; total < kCloseDrainBytes;) {
    const ssize_t read = ::recv(fd, dropped.data(), dropped.size(), MSG_DONTWAIT);
    if (read <= 0) break;
    total += static_cast<std::size_t>(read);
  }
  boost::system::error_code ignored;
  // Its task sees the operation it waits in fail and ends; the descriptor is free now.
  slot.socket_->close(ignored);
  slot.socket_ = nullptr;
  slot.in_group.unlink();
  slot.in_all.unlink();
  if (slot.group_) leave(*slot.group_);
  slot.group_ = nullptr;
  give_back();
}

net::awaitable<void> ConnectionSlots::wait_for_room() {
  if (!room_made_) {
    room_.expires_at(next_chance());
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
