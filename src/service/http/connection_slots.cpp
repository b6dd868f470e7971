#include "service/http/connection_slots.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace yuntai::service {

namespace net = boost::asio;

namespace {

// Memory goes back to the system once the connections have fallen to half of a peak at
// least this high: what a flood of connections took is then free in the heap, and
// malloc keeps freed blocks below the top of the heap for reuse. Halving makes the
// trims rare, one per so many closed connections.
constexpr std::size_t kFloodConnections = 256;
// Connections of one class looked at for one that may be taken: those at the front are
// the longest silent, and only one with an unread request is passed over.
constexpr int kLookedAtInAClass = 8;

// Whether the socket holds bytes the connection has not read: a request the agent is
// behind on, so its client is not silent.
bool holds_unread(int fd) {
  int unread = 0;
  return fd >= 0 && ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
}

// Whether every answer written on the socket has reached its client: nothing queued to
// send or waiting for its acknowledgement.
bool all_delivered(int fd) {
  int queued = 0;
  return fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
}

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
  key.low = v4.to_uint() & 0xffffff00u;  // the /24
  return key;
}

// ---- One slot ----

ConnectionSlot::ConnectionSlot(ConnectionSlots& slots, const ClientKey& key, int fd,
                               GivesWay& owner)
    : slots_(&slots), group_(&slots.join(key)), fd_(fd), owner_(&owner) {
  ++slots_->taken_;
  if (slots_->taken_ > slots_->peak_) slots_->peak_ = slots_->taken_;
  file(State::idle);
}

ConnectionSlot::~ConnectionSlot() {
  in_group.unlink();
  in_all.unlink();
  if (!slots_) return;
  if (group_) slots_->leave(*group_);
  if (in_reserve_) --slots_->draining_in_reserve_;
  if (!counted_) return;
  if (taken_away_) --slots_->leaving_;
  // Cancelling the room timer reports failure by exception, though a timer's cancel has
  // none to report; the count is given back before that, and a destructor must not throw.
  try {
    slots_->give_back();
  } catch (const boost::system::system_error&) {
  }
}

void ConnectionSlot::file(State state) {
  in_group.unlink();
  in_all.unlink();
  state_ = state;
  if (state == State::handling) {  // never taken, and needs no time
    slots_->handling_.push_back(*this);
    return;
  }
  since_ = Clock::now();
  if (taken_away_ || state == State::draining) {
    slots_->draining_.push_back(*this);
    return;
  }
  VictimClass c = VictimClass::writing;
  if (state == State::idle) {
    c = answers_ == 0            ? VictimClass::never_asked
        : answers_ < kFewAnswers ? VictimClass::few_answers
                                 : VictimClass::answered;
  }
  group_->victims[c].push_back(*this);
  slots_->victims_[c].push_back(*this);
}

void ConnectionSlot::handling() {
  if (!taken_away_) file(State::handling);
}

void ConnectionSlot::writing() { file(State::writing); }

void ConnectionSlot::progress() { writing(); }

void ConnectionSlot::done() {
  ++answers_;
  file(State::idle);
  slots_->tell_room();  // the verdict on a waiter may change
}

void ConnectionSlot::draining() {
  file(State::draining);
  if (!counted_ || slots_->draining_in_reserve_ >= kDrainsInReserve) return;
  in_reserve_ = true;
  ++slots_->draining_in_reserve_;
  counted_ = false;
  if (taken_away_) --slots_->leaving_;
  slots_->give_back();
}

// ---- The slots ----

ConnectionSlots::ConnectionSlots(net::io_context& io, std::size_t capacity,
                                 std::chrono::milliseconds floor,
                                 std::chrono::milliseconds patience)
    : capacity_(capacity),
      floor_(floor),
      patience_(patience),
      room_(io, net::steady_timer::time_point::max()) {}

ConnectionSlots::~ConnectionSlots() {
  for (SlotsOfAll& all : victims_.lists) {
    for (ConnectionSlot& slot : all) slot.slots_ = nullptr;
  }
  for (SlotsOfAll* all : {&handling_, &draining_}) {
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

ClientGroup* ConnectionSlots::group_of(const ClientKey& key) {
  const auto found = groups_.find(key);
  return found == groups_.end() ? nullptr : &found->second;
}

bool ConnectionSlots::may_take(const ConnectionSlot& slot, Clock::time_point now) const {
  return slot.since_ + floor_ <= now && !holds_unread(slot.fd_);
}

template <typename List>
ConnectionSlot* ConnectionSlots::first_victim(ByClass<List>& lists, Clock::time_point now,
                                              VictimClass last) const {
  const auto first_in = [&](List& list) -> ConnectionSlot* {
    int looked = 0;
    for (ConnectionSlot& slot : list) {
      if (may_take(slot, now)) return &slot;
      if (++looked == kLookedAtInAClass) break;
    }
    return nullptr;
  };
  for (const VictimClass c : {VictimClass::never_asked, VictimClass::few_answers}) {
    if (ConnectionSlot* found = first_in(lists[c])) return found;
    if (c == last) return nullptr;
  }
  // The rest, idle or writing, the longest silent first.
  ConnectionSlot* idle = first_in(lists[VictimClass::answered]);
  ConnectionSlot* writer = first_in(lists[VictimClass::writing]);
  if (idle && writer) return idle->since_ <= writer->since_ ? idle : writer;
  return idle ? idle : writer;
}

ConnectionSlot* ConnectionSlots::victim_over_share(std::size_t share, Clock::time_point now) {
  for (std::size_t count = most_; count > share; --count) {
    for (ClientGroup& group : tiers_[count]) {
      if (ConnectionSlot* found = first_victim(group.victims, now)) return found;
    }
  }
  return nullptr;
}

Verdict ConnectionSlots::judge(const Waiter& waiter) {
  if (!full()) return {Verdict::admit};
  if (leaving_ > 0) return {Verdict::wait};  // room is on its way
  const auto now = Clock::now();
  const auto take = [](ConnectionSlot* victim) {
    return victim ? Verdict{Verdict::take, victim} : Verdict{Verdict::wait};
  };
  ClientGroup* own = group_of(waiter.key);
  const std::size_t own_count = own ? own->count : 0;
  const std::size_t groups = groups_.size() + (own ? 0 : 1);
  const std::size_t share = std::max(kLeastShare, capacity_ / groups);
  const bool silent_too_long = !waiter.asked && waiter.waited >= floor_;
  Verdict verdict{Verdict::wait};
  if (most_ > share && own_count < share) {
    verdict = take(victim_over_share(share, now));
  } else if (own_count > 0 && (own_count >= share || own_count == most_)) {
    // Its own group's turn over: what it holds stays as it was.
    verdict = take(first_victim(own->victims, now));
  } else if (waiter.asked) {
    verdict = take(first_victim(victims_, now, VictimClass::never_asked));
    if (verdict.kind == Verdict::wait && (waiter.queued || waiter.waited >= patience_)) {
      verdict = take(first_victim(victims_, now));
    }
  }
  if (verdict.kind == Verdict::wait && silent_too_long) verdict.kind = Verdict::turn_away;
  return verdict;
}

bool ConnectionSlots::take(ConnectionSlot& victim) {
  // Idle with nothing unread and every answer delivered, it has nothing to lose by a
  // close now; a drain would only hold the room back.
  const bool at_once = victim.state_ == ConnectionSlot::State::idle && !holds_unread(victim.fd_) &&
                       (victim.answers_ == 0 || all_delivered(victim.fd_));
  victim.taken_away_ = true;
  if (victim.group_) leave(*victim.group_);
  victim.group_ = nullptr;
  victim.file(victim.state_);  // out of the victims' lists
  victim.owner_->give_way(at_once);
  if (!at_once) {
    if (victim.counted_) ++leaving_;
    return false;
  }
  if (victim.counted_) {
    victim.counted_ = false;
    give_back();
  }
  return true;
}

net::awaitable<void> ConnectionSlots::wait_for_room(std::chrono::milliseconds limit) {
  if (!room_made_) {
    room_.expires_after(limit);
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

// ---- How many ----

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
