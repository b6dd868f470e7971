#pragma once
// The connection slots: room for connections, and whom a client waiting for room may
// take it from. The rule, its numbers and why, and what it guarantees a client, are
// in docs/security.md ("Connection slots"); this file keeps it.
//
// Everything here runs on the thread that serves the connections, which needs no lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

namespace yuntai::service {

// Descriptors left free beyond the connections: two for sampling (one proc file at a
// time; the panic report's first stack dump may open one while the unwinder loads),
// one for the client accepted to wait for room, two for connections draining before
// their close, and three of margin for what the C library opens on its own.
inline constexpr std::size_t kDescriptorReserve = 8;
inline constexpr std::size_t kDrainsInReserve = 2;

// A connection silent for less than this since its accept, its last answer or its
// write's last progress is never taken, and a waiter that has sent nothing in this long
// and finds none to take is turned away.
inline constexpr std::chrono::milliseconds kSilenceFloor{1000};
// How long a waiter that has asked waits, when no group is over its share and no
// connection has never asked, before the longest silent connection is taken for it; not
// at all while others wait behind it, as they would each wait as long again.
inline constexpr std::chrono::milliseconds kWaiterPatience{1000};
// The share no group is held to be over, however many groups are present.
inline constexpr std::size_t kLeastShare = 4;
// Answers below which an idle connection is taken before the others.
inline constexpr std::size_t kFewAnswers = 3;

// The source group a connection counts under: an IPv4 client's /24, an IPv6 client's /64.
struct ClientKey {
  std::uint64_t high = 0, low = 0;
  bool operator==(const ClientKey&) const = default;
};
struct ClientKeyHash {
  std::size_t operator()(const ClientKey& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.high * 0x9e3779b97f4a7c15u ^ key.low);
  }
};
// The key of `remote`; IPv4-mapped IPv6 addresses count as IPv4.
ClientKey client_key_of(const boost::asio::ip::address& remote);

// What the slots need of a connection: to be asked to give way. It then finishes the
// answer it is writing, if any, and closes through the drain.
class GivesWay {
 public:
  // `at_once`: it is idle, holds nothing unread and its answers are delivered, so it
  // closes now.
  virtual void give_way(bool at_once) = 0;

 protected:
  ~GivesWay() = default;
};

using Hook =
    boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;
struct ClientGroup;
class ConnectionSlots;

// One connection's slot, held while its socket is open.
class ConnectionSlot {
 public:
  // Takes a slot counted under `key`; `fd` is the connection's socket, asked whether it
  // holds an unread request (-1: never), and `owner` is asked to give way.
  ConnectionSlot(ConnectionSlots& slots, const ClientKey& key, int fd, GivesWay& owner);
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // A request has been read: it cannot be taken until writing() says so.
  void handling();
  // Its answer is being written; progress() tells each part that went out.
  void writing();
  void progress();
  // The answer is out: the connection is the latest to have spoken.
  void done();
  // It has shut its sending side and drains what its client still sends: its slot is
  // free while the drains fit in the reserve.
  void draining();

  // Whether the slot was taken to make room: the connection closes once its answer is out.
  bool taken_away() const { return taken_away_; }

 private:
  friend class ConnectionSlots;
  enum class State { idle, handling, writing, draining };
  using Clock = std::chrono::steady_clock;

  void file(State state);

  ConnectionSlots* slots_;  // null once the slots have gone
  ClientGroup* group_;      // null once taken away
  int fd_;
  GivesWay* owner_;
  State state_ = State::idle;
  bool taken_away_ = false;
  bool counted_ = true;      // holds one of the slots
  bool in_reserve_ = false;  // draining outside the slots
  std::size_t answers_ = 0;
  Clock::time_point since_;  // its accept, its last answer, or its write's last progress

 public:
  // Places in the slots' lists; only the slots touch them.
  Hook in_group;  // its group's list of its class, longest silent first
  Hook in_all;    // all connections of its class, longest silent first
};

using SlotsOfGroup = boost::intrusive::list<
    ConnectionSlot, boost::intrusive::member_hook<ConnectionSlot, Hook, &ConnectionSlot::in_group>,
    boost::intrusive::constant_time_size<false>>;
using SlotsOfAll = boost::intrusive::list<
    ConnectionSlot, boost::intrusive::member_hook<ConnectionSlot, Hook, &ConnectionSlot::in_all>,
    boost::intrusive::constant_time_size<false>>;

// The classes a connection may be taken from, in the order they are taken.
enum class VictimClass { never_asked, few_answers, answered, writing, count };

template <typename List>
struct ByClass {
  List lists[static_cast<std::size_t>(VictimClass::count)];
  List& operator[](VictimClass c) { return lists[static_cast<std::size_t>(c)]; }
};

// The connections of one source group.
struct ClientGroup {
  ClientKey key;
  std::size_t count = 0;
  ByClass<SlotsOfGroup> victims;
  Hook in_tier;  // among the groups of as many connections, in the order they came to it
};
using GroupsOfTier =
    boost::intrusive::list<ClientGroup,
                           boost::intrusive::member_hook<ClientGroup, Hook, &ClientGroup::in_tier>,
                           boost::intrusive::constant_time_size<false>>;

// A client accepted into the reserve while every slot is taken.
struct Waiter {
  ClientKey key;
  std::chrono::milliseconds waited{0};
  bool asked = false;   // it has sent something
  bool queued = false;  // other clients wait behind it in the backlog
};

// What becomes of a waiter.
struct Verdict {
  enum Kind { admit, take, wait, turn_away } kind = wait;
  ConnectionSlot* victim = nullptr;  // for take
};

class ConnectionSlots {
 public:
  // `io` is the serving thread's context. `floor` and `patience` for tests.
  ConnectionSlots(boost::asio::io_context& io, std::size_t capacity,
                  std::chrono::milliseconds floor = kSilenceFloor,
                  std::chrono::milliseconds patience = kWaiterPatience);
  // Slots still held (by connections whose tasks the context destroys later) are left
  // to go without a word.
  ~ConnectionSlots();
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t taken() const noexcept { return taken_; }
  bool full() const noexcept { return taken_ >= capacity_; }

  // What the rule says of `waiter` now.
  Verdict judge(const Waiter& waiter);
  // Takes `victim`'s slot: an idle one that holds nothing unread and whose answers have
  // all reached its client is closed at once (true); any other is asked to give way,
  // and its slot comes back when it drains.
  bool take(ConnectionSlot& victim);
  // Until a slot is given back, an answer is done, `limit` has passed, or any of these
  // has happened since the last call.
  boost::asio::awaitable<void> wait_for_room(std::chrono::milliseconds limit);

 private:
  friend class ConnectionSlot;
  using Clock = std::chrono::steady_clock;

  ClientGroup& join(const ClientKey& key);
  void leave(ClientGroup& group);
  void move_to_tier(ClientGroup& group);
  ClientGroup* group_of(const ClientKey& key);
  // The first of `lists` that may be taken at `now`, in class order up to `last`, the
  // longest silent first.
  template <typename List>
  ConnectionSlot* first_victim(ByClass<List>& lists, Clock::time_point now,
                               VictimClass last = VictimClass::writing) const;
  ConnectionSlot* victim_over_share(std::size_t share, Clock::time_point now);
  bool may_take(const ConnectionSlot& slot, Clock::time_point now) const;
  void give_back();
  void tell_room();
  void left_after_flood();

  const std::size_t capacity_;
  const std::chrono::milliseconds floor_, patience_;
  std::size_t taken_ = 0;
  std::size_t leaving_ = 0;  // taken away, still holding their slots
  std::size_t draining_in_reserve_ = 0;
  std::size_t peak_ = 0;  // the most taken at once since memory was last given back
  std::unordered_map<ClientKey, ClientGroup, ClientKeyHash> groups_;
  std::deque<GroupsOfTier> tiers_;  // tiers_[n]: the groups of n connections
  std::size_t most_ = 0;            // the most connections any group holds
  ByClass<SlotsOfAll> victims_;
  SlotsOfAll handling_, draining_;
  boost::asio::steady_timer room_;
  bool room_made_ = false;
};

// The slots that fit now: the soft open-files limit less the descriptors open at this
// moment and the reserve, or 0 when none is left. Call it once everything that stays
// open while serving is open.
std::size_t connection_capacity();

namespace detail {
// The descriptors this process has open.
std::size_t open_descriptor_count();
// `limit` less `open` and the reserve, or 0.
std::size_t capacity_within(std::size_t limit, std::size_t open) noexcept;
}  // namespace detail

}  // namespace yuntai::service
