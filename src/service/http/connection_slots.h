#pragma once
// Room for connections, and who makes room. The open-files limit less the descriptors
// that serving holds anyway and a reserve gives the number of slots, so that with
// every slot taken a status request still finds the descriptors its sampling opens.
//
// When every slot is taken and a client waits, a connection that has had its chance
// makes room: one silent for at least the grace period since its accept or its last
// answer. It comes from the client address (an IPv6 client's /64) that holds the most
// connections, the longest silent there first, so one source cannot push out others
// while it holds more than they do; a poller that keeps asking never qualifies. A
// connection whose request is being handled never makes room. One still writing an
// answer is silent only from the moment its write stopped making progress, and makes
// room only when no idle connection qualifies: it is asked to close once its answer is
// out, so that its client gets every whole answer. While no connection qualifies, no
// client is accepted: newcomers wait in the listen backlog.
//
// Everything here runs on the thread that serves the connections, which needs no lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

namespace yuntai::service {

// Descriptors left free beyond the connections. Sampling keeps one for each proc file
// it reads (stat, meminfo, loadavg, net/dev) and one on the mount table, and opens a
// file afresh only after closing its old descriptor; the panic report's first stack
// dump may open one while the unwinder loads: seven at most, and one to spare.
inline constexpr std::size_t kDescriptorReserve = 8;

// How long a connection is left alone after its accept or its last answer before it may
// make room. 5,000 clients connecting at once over loopback and only then sending their
// requests need about 250 ms: at 50 ms a fifth of them lost their connection before
// their request came, at 250 ms none. A client on a slow link sends its first request
// with the last segment of its handshake, so it arrives within one round trip of the
// accept (about 600 ms over a satellite); one lost once is sent again after the client's
// retransmission time-out, some three round trips and at least 200 ms on Linux, so
// about 1 s behind a 300 ms link. 2 s covers these, and a poller asking once a second
// from an address that also churns; a newcomer behind a silent flood waits about that.
inline constexpr std::chrono::milliseconds kGracePeriod{2000};

class ConnectionSlots;

// The client address a connection counts under: IPv4 whole, IPv6 by its /64.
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

using Hook =
    boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;
struct ClientGroup;

// One connection's slot, held while its socket is open.
class ConnectionSlot {
 public:
  // Takes a slot for `socket`, which must outlive the slot, counted under the socket's
  // peer address.
  ConnectionSlot(ConnectionSlots& slots, boost::asio::ip::tcp::socket& socket);
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // A request has been read: it cannot make room until writing() says so.
  void handling();
  // Its answer is being written; progress() tells each part that went out.
  void writing();
  void progress();
  // The answer is out: the connection is the latest to have spoken.
  void done();

  // Whether the slot was given up to make room (its socket is closed).
  bool evicted() const { return socket_ == nullptr; }
  // Whether the connection should close once its answer is out.
  bool closing() const { return state_ == State::closing; }

 private:
  friend class ConnectionSlots;
  enum class State { idle, handling, writing, closing };

  void file(State state);

  ConnectionSlots* slots_;  // null once the slots have gone
  boost::asio::ip::tcp::socket* socket_;
  ClientGroup* group_;
  State state_ = State::idle;
  std::chrono::steady_clock::time_point since_;

 public:
  // Places in the slots' lists; only the slots touch them.
  Hook in_group;  // its group's idle or writing connections, longest silent first
  Hook in_all;    // all connections in one state, longest silent first
};

using SlotsOfGroup = boost::intrusive::list<
    ConnectionSlot, boost::intrusive::member_hook<ConnectionSlot, Hook, &ConnectionSlot::in_group>,
    boost::intrusive::constant_time_size<false>>;
using SlotsOfAll = boost::intrusive::list<
    ConnectionSlot, boost::intrusive::member_hook<ConnectionSlot, Hook, &ConnectionSlot::in_all>,
    boost::intrusive::constant_time_size<false>>;

// The connections of one client address.
struct ClientGroup {
  ClientKey key;
  std::size_t count = 0;
  SlotsOfGroup idle, writing;
  Hook in_tier;  // among the groups of as many connections, in the order they came to it
};
using GroupsOfTier =
    boost::intrusive::list<ClientGroup,
                           boost::intrusive::member_hook<ClientGroup, Hook, &ClientGroup::in_tier>,
                           boost::intrusive::constant_time_size<false>>;

class ConnectionSlots {
 public:
  // `io` is the serving thread's context.
  ConnectionSlots(boost::asio::io_context& io, std::size_t capacity,
                  std::chrono::milliseconds grace = kGracePeriod);
  // Slots still held (by connections whose tasks the context destroys later) are left
  // to go without a word.
  ~ConnectionSlots();
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t taken() const noexcept { return taken_; }
  bool full() const noexcept { return taken_ >= capacity_; }

  // Frees a slot at once if a connection qualifies: closes an idle one's socket, or
  // closes one asked to close before that has since stalled for the grace period.
  // Otherwise may ask a stalled writer to close after its answer; false then.
  bool make_room();
  // Until a slot is given back, a connection's request has been handled, or the next
  // connection qualifies, or any of these has happened since the last call.
  boost::asio::awaitable<void> wait_for_room();

 private:
  friend class ConnectionSlot;
  using Clock = std::chrono::steady_clock;

  ClientGroup& join(const ClientKey& key);
  void leave(ClientGroup& group);
  void move_to_tier(ClientGroup& group);
  // The longest silent of `list` in the group with the most connections whose longest
  // silent there qualifies at `now`.
  ConnectionSlot* choose(SlotsOfGroup ClientGroup::*list, Clock::time_point now);
  bool qualifies(const SlotsOfAll& all, Clock::time_point now) const;
  Clock::time_point next_chance() const;
  void close_now(ConnectionSlot& slot);
  void give_back();
  void tell_room();
  void left_after_flood();

  const std::size_t capacity_;
  const std::chrono::milliseconds grace_;
  std::size_t taken_ = 0;
  std::size_t peak_ = 0;  // the most taken at once since memory was last given back
  std::unordered_map<ClientKey, ClientGroup, ClientKeyHash> groups_;
  std::deque<GroupsOfTier> tiers_;  // tiers_[n]: the groups of n connections
  std::size_t most_ = 0;            // the most connections any group holds
  SlotsOfAll idle_, writing_, closing_, handling_;
  boost::asio::steady_timer room_;
  bool room_made_ = false;
};

// The slots that fit now: the soft open-files limit less the descriptors open at this
// moment and the reserve, or 0 when none is left. Call it once everything that stays
// open while serving is open.
std::size_t connection_capacity();

// Details for tests follow; not part of the interface.
namespace detail {

// The descriptors this process has open.
std::size_t open_descriptor_count();
// `limit` less `open` and the reserve, or 0.
std::size_t capacity_within(std::size_t limit, std::size_t open) noexcept;

}  // namespace detail

}  // namespace yuntai::service
