#pragma once
// The listener: the listening socket on every interface, the readiness message for a
// service manager, the connection slots that bound the connections, and the accept
// loop with its retry of temporary failures, in the order a connection meets them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include "common/result.h"
#include "common/unique_fd.h"
#include "service/http/handler_types.h"
#include "service/log/service_logger.h"

namespace yuntai::service {

// ---- The listening socket ----

struct ListeningSocket {
  UniqueFd fd;
  bool ipv6;
};

// Opens ":<port>" (`address`): one dual-stack IPv6 socket where the host has IPv6,
// else IPv4; SO_REUSEADDR, small socket buffers for every connection, backlog from
// /proc/sys/net/core/somaxconn. A failure reads
// "listen tcp :1323: bind: address already in use".
Result<ListeningSocket> open_listener(std::string_view address);

// "listen tcp <address>: <call>: <error>", the failure of `call` with `errnum`.
Error listen_failure(std::string_view address, std::string_view call, int errnum);

// The bound address in host:port form, an IPv6 host in brackets ("[::]:1323").
std::string local_address(int fd);

// ---- Readiness ----
// Once the agent listens, it says so on the datagram socket a service manager named in
// NOTIFY_SOCKET, so that a start ends only when the port answers.

// Sends "READY=1" when NOTIFY_SOCKET is set and not empty; does nothing otherwise. A
// failure is written as one console line: the manager then gives up on the start after
// its own time-out, and the line says why.
void notify_ready();

// Sends `message` as one datagram to the socket `name`: an absolute path, or after "@"
// the name of a socket in the abstract namespace.
Result<void> send_notification(std::string_view name, std::string_view message);

// ---- Connection slots ----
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

// Descriptors left free beyond the connections. Sampling holds one proc file at a
// time, closing it before it opens the next; the panic report's first stack dump may
// open one while the unwinder loads. Two at most; the rest is margin for what the C
// library opens on its own, kept as it was when sampling held five.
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

// ---- Retrying a failed accept ----

// EINTR, EMFILE, ENFILE, EAGAIN, ETIMEDOUT, ECONNRESET and ECONNABORTED, and EPROTO,
// a protocol error of the one connection being accepted, not of the listener.
bool is_temporary_accept_error(int errnum) noexcept;

// 5 ms after a success, then doubling up to 1 s.
std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds previous) noexcept;

// "http: Accept error: <failure>; retrying in <delay>"
std::string accept_retry_line(std::string_view failure, std::chrono::milliseconds delay);

// ---- The accept loop ----

// Accepts until a failure that is not temporary and returns it; each connection is
// served on a task of its own on the acceptor's executor, its requests handed to
// `serve`. A connection is accepted only into a free slot: with none free, a waiting
// client gets the slot that a connection past its grace period gives up, or waits in
// the backlog until one qualifies. A temporary failure of accept4 writes a
// line to `error_log` and waits 5 ms, doubling up to 1 s. Everything passed in must
// outlive the executor's run.
boost::asio::awaitable<Error> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                          ConnectionSlots& slots, const ServerErrorLog& error_log,
                                          const Serving& serve);

// Details for tests follow; not part of the interface.
namespace detail {

// The descriptors this process has open.
std::size_t open_descriptor_count();
// `limit` less `open` and the reserve, or 0.
std::size_t capacity_within(std::size_t limit, std::size_t open) noexcept;

// "5ms" ... "640ms", "1s".
std::string delay_text(std::chrono::milliseconds delay);

// accept4(2) on the listening descriptor: the new descriptor, or -1 with errno set.
using AcceptCall = std::function<int(int listening_fd)>;

boost::asio::awaitable<Error> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                          ConnectionSlots& slots, const ServerErrorLog& error_log,
                                          const Serving& serve, AcceptCall accept_call);

}  // namespace detail

}  // namespace yuntai::service
