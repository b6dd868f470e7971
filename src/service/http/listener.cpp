#include "service/http/listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "common/console.h"
#include "common/system_error_text.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "service/http/connection.h"

namespace yuntai::service {

namespace net = boost::asio;
using net::ip::tcp;

// ---- The listening socket ----

namespace {

constexpr std::uint64_t kMaxPort = 65535;

// The number at the start of `text`, up to the first character that is not a digit.
Result<std::uint64_t, DecimalFault> leading_decimal(std::string_view text) {
  return parse_decimal(text.substr(0, text.find_first_not_of("0123456789")));
}

// The port of ":<port>", 0 when it is not a port number.
std::uint16_t port_of(std::string_view address) {
  const auto colon = address.rfind(':');
  const std::string_view digits =
      colon == std::string_view::npos ? address : address.substr(colon + 1);
  const auto port = leading_decimal(digits);
  return port && *port <= kMaxPort ? static_cast<std::uint16_t>(*port) : 0;
}

// Every accepted connection inherits these from the listening socket; the system
// doubles each for its own bookkeeping. A client that pipelines and never reads then
// pins about 8 KiB of queued answers and 16 KiB of requests not read yet, with what the
// system allocates ahead: 16 to 28 KiB measured, so at most some 112 MiB for 4,096
// descriptors, where loopback grows each buffer to megabytes. A client that pipelines
// and reads gets as many answers a second as with the system's sizes, within the noise
// of a few per cent; a smaller receive buffer cost it some 10 %.
constexpr int kSendBufferBytes = 4096;
constexpr int kReceiveBufferBytes = 8192;

// The system's maximum backlog, or SOMAXCONN when it cannot be read. Newcomers wait
// there while no connection may make room: 4,096 by default, as many as the packaged
// unit's descriptors. The system caps any larger request at this maximum, so only
// raising it makes room for more.
int listen_backlog() {
  auto file = open_file("/proc/sys/net/core/somaxconn", O_RDONLY);
  if (!file) return SOMAXCONN;
  std::array<char, 32> text;
  const auto read = read_all(file->get(), text);
  if (!read) return SOMAXCONN;
  const auto backlog = leading_decimal(std::string_view(text.data(), *read));
  if (!backlog || *backlog == 0 || *backlog > INT_MAX) return SOMAXCONN;
  return static_cast<int>(*backlog);
}

// A dual-stack socket needs IPV6_V6ONLY off; a host without IPv6 refuses one of the two.
UniqueFd open_dual_stack_socket() {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int off = 0;
  if (fd.valid() && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    fd.reset();
  }
  return fd;
}

int bind_wildcard(int fd, bool ipv6, std::uint16_t port) {
  if (ipv6) {
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
}

}  // namespace

Error listen_failure(std::string_view address, std::string_view call, int errnum) {
  std::string text = "listen tcp ";
  text += address;
  text += ": ";
  text += call;
  text += ": ";
  text += system_error_text(errnum);
  return Error{std::move(text)};
}

Result<ListeningSocket> open_listener(std::string_view address) {
  UniqueFd fd = open_dual_stack_socket();
  const bool ipv6 = fd.valid();
  if (!ipv6) fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return listen_failure(address, "socket", errno);

  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return listen_failure(address, "setsockopt", errno);
  }
  // Best effort: the system's sizes serve too, at a cost in memory.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  if (bind_wildcard(fd.get(), ipv6, port_of(address)) != 0) {
    return listen_failure(address, "bind", errno);
  }
  if (::listen(fd.get(), listen_backlog()) != 0) return listen_failure(address, "listen", errno);
  return ListeningSocket{std::move(fd), ipv6};
}

std::string local_address(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = {};
  std::uint16_t port = 0;
  std::string text;
  if (bound.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(bound);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    port = ntohs(in6.sin6_port);
    text = std::string("[") + host + "]";
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(bound);
    ::inet_ntop(AF_INET, &in4.sin_addr, host, sizeof host);
    port = ntohs(in4.sin_port);
    text = host;
  }
  return text + ":" + std::to_string(port);
}

// ---- Readiness ----

namespace {

struct UnixAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// A path keeps its terminating NUL; an abstract name has none, its length says where it
// ends.
Result<UnixAddress> unix_address(std::string_view name) {
  UnixAddress out;
  out.address.sun_family = AF_UNIX;
  const bool abstract = name.starts_with('@');
  if (!abstract && !name.starts_with('/'))
    return Error{"NOTIFY_SOCKET is neither an absolute path nor an abstract name"};
  if (name.size() + (abstract ? 0 : 1) > sizeof out.address.sun_path)
    return Error{"NOTIFY_SOCKET is too long for a socket address"};
  std::memcpy(out.address.sun_path, name.data(), name.size());
  if (abstract) out.address.sun_path[0] = '\0';
  out.length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
  return out;
}

}  // namespace

Result<void> send_notification(std::string_view name, std::string_view message) {
  const Result<UnixAddress> to = unix_address(name);
  if (!to) return to.error();
  const UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Error{"socket: " + system_error_text(errno)};
  for (;;) {
    const ssize_t sent = ::sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to->address), to->length);
    if (sent >= 0) return {};
    if (errno != EINTR)
      return Error{"sendto " + std::string(name) + ": " + system_error_text(errno)};
  }
}

void notify_ready() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') return;
  if (const Result<void> sent = send_notification(name, "READY=1"); !sent)
    console_line({"readiness notification:", sent.error().text});
}

// ---- Connection slots ----

namespace {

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
  if (evicted()) return;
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

// ---- Retrying a failed accept ----

bool is_temporary_accept_error(int errnum) noexcept {
  switch (errnum) {
    case EINTR:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds previous) noexcept {
  using std::chrono::milliseconds;
  constexpr milliseconds kFirst{5};
  constexpr milliseconds kCap{1000};
  if (previous.count() <= 0) return kFirst;
  return previous * 2 > kCap ? kCap : previous * 2;
}

std::string detail::delay_text(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

std::string accept_retry_line(std::string_view failure, std::chrono::milliseconds delay) {
  std::string line = "http: Accept error: ";
  line += failure;
  line += "; retrying in ";
  line += detail::delay_text(delay);
  return line;
}

// ---- The accept loop ----

namespace {

constexpr int kKeepAliveSeconds = 180;
// Accepts in a row before the loop lets the connections already open go first: a flood
// of connect-and-reset clients, thousands in the backlog, otherwise queues all of their
// work ahead of a poller's answer.
constexpr int kAcceptsInARow = 32;

void tune_connection(int fd) {
  const int on = 1;
  const int seconds = kKeepAliveSeconds;
  // Best effort, as a client that has gone already may refuse them.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// The loop calls accept4 itself rather than through the I/O library, which would retry
// EINTR (and, where it is not told otherwise, ECONNABORTED) without a word and so
// without the back-off.
int accept_connection(int listening_fd) {
  return ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

// "accept tcp [::]:1323: accept4: too many open files"
std::string accept_failure_text(tcp::acceptor& acceptor, int errnum,
                                std::string_view call = "accept4") {
  std::string text = "accept tcp ";
  text += local_address(acceptor.native_handle());
  text += ": ";
  text += call;
  text += ": ";
  text += system_error_text(errnum);
  return text;
}

// Whether a client waits to be accepted now. The reactor may report readiness that a
// connection accepted since has used up.
bool client_waiting(int listening_fd) {
  pollfd listening{listening_fd, POLLIN, 0};
  return ::poll(&listening, 1, 0) == 1 && (listening.revents & POLLIN) != 0;
}

// Serves the connection in its slot, which is given back once its socket is closed.
net::awaitable<void> serve_in_slot(tcp::socket socket, const Serving& serve,
                                   ConnectionSlots& slots) {
  ConnectionSlot slot(slots, socket);
  co_await serve_connection(socket, slot, serve);
}

}  // namespace

net::awaitable<Error> detail::accept_loop(tcp::acceptor& acceptor, ConnectionSlots& slots,
                                          const ServerErrorLog& error_log, const Serving& serve,
                                          AcceptCall accept_call) {
  const auto executor = co_await net::this_coro::executor;
  boost::system::error_code ec;
  const auto protocol = acceptor.local_endpoint(ec).protocol();
  if (ec) co_return Error{accept_failure_text(acceptor, ec.value(), "getsockname")};
  const auto wait_for_client = [&]() -> net::awaitable<boost::system::error_code> {
    auto [waited] =
        co_await acceptor.async_wait(tcp::acceptor::wait_read, net::as_tuple(net::use_awaitable));
    co_return waited;
  };
  std::chrono::milliseconds delay{0};
  int in_a_row = 0;
  for (;;) {
    if (slots.full()) {
      // Room is made only for a client that is there.
      if (auto waited = co_await wait_for_client()) {
        co_return Error{accept_failure_text(acceptor, waited.value(), "epoll_wait")};
      }
      if (!client_waiting(acceptor.native_handle())) continue;
      if (!slots.make_room()) {
        co_await slots.wait_for_room();
        continue;
      }
    }
    const int fd = accept_call(acceptor.native_handle());
    int errnum = errno;
    std::string_view call = "accept4";
    if (fd >= 0) {
      tune_connection(fd);
      tcp::socket socket(executor);
      socket.assign(protocol, fd, ec);
      if (!ec) {
        net::co_spawn(executor, serve_in_slot(std::move(socket), serve, slots), net::detached);
        delay = std::chrono::milliseconds{0};
        if (++in_a_row == kAcceptsInARow) {
          in_a_row = 0;
          co_await net::post(executor, net::use_awaitable);
        }
        continue;
      }
      ::close(fd);  // the I/O library could not take it on
      errnum = ec.value();
      call = "epoll_ctl";
    }
    if (errnum == EAGAIN) {  // nobody waiting yet
      if (auto waited = co_await wait_for_client()) {
        co_return Error{accept_failure_text(acceptor, waited.value(), "epoll_wait")};
      }
      continue;
    }
    const std::string failure = accept_failure_text(acceptor, errnum, call);
    if (!is_temporary_accept_error(errnum)) co_return Error{failure};
    delay = next_retry_delay(delay);
    error_log.write(accept_retry_line(failure, delay));
    // The one timed wait of the service: the slots' timer never expires, it only
    // wakes the loop when room is made.
    net::steady_timer pause(executor, delay);
    co_await pause.async_wait(net::use_awaitable);
  }
}

net::awaitable<Error> accept_loop(tcp::acceptor& acceptor, ConnectionSlots& slots,
                                  const ServerErrorLog& error_log, const Serving& serve) {
  return detail::accept_loop(acceptor, slots, error_log, serve, accept_connection);
}

}  // namespace yuntai::service
