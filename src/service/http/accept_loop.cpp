#include "service/http/accept_loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/system_error_text.h"
#include "service/http/accept_retry.h"
#include "service/http/listener.h"
#include "service/http/session.h"

namespace yuntai::service {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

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
    // Only here, while accepting fails, does the service ever wait on a timer.
    net::steady_timer pause(executor, delay);
    co_await pause.async_wait(net::use_awaitable);
  }
}

net::awaitable<Error> accept_loop(tcp::acceptor& acceptor, ConnectionSlots& slots,
                                  const ServerErrorLog& error_log, const Serving& serve) {
  return detail::accept_loop(acceptor, slots, error_log, serve, accept_connection);
}

}  // namespace yuntai::service
