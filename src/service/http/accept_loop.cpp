#include "service/http/accept_loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <chrono>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

void tune_connection(tcp::socket& socket) {
  const int fd = socket.native_handle();
  const int on = 1;
  const int seconds = kKeepAliveSeconds;
  // Best effort, as a client that has gone already may refuse them.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

std::string accept_failure_text(tcp::acceptor& acceptor, const boost::system::error_code& ec) {
  std::string text = "accept tcp ";
  text += local_address(acceptor.native_handle());
  text += ": accept4: ";
  text += ec.category() == boost::system::system_category() ? system_error_text(ec.value())
                                                            : ec.message();
  return text;
}

}  // namespace

net::awaitable<Error> accept_loop(tcp::acceptor& acceptor, IoPool& pool,
                                  const ServerErrorLog& error_log, const ServeCallback& serve) {
  const auto executor = co_await net::this_coro::executor;
  std::chrono::milliseconds delay{0};
  for (;;) {
    auto [ec, accepted] =
        co_await acceptor.async_accept(pool.next(), net::as_tuple(net::use_awaitable));
    if (!ec) {
      tcp::socket socket(std::move(accepted));
      tune_connection(socket);
      const auto home = socket.get_executor();
      net::co_spawn(home, serve_connection(std::move(socket), serve), net::detached);
      delay = std::chrono::milliseconds{0};
      continue;
    }
    const bool temporary =
        ec.category() == boost::system::system_category() && is_temporary_accept_error(ec.value());
    if (!temporary) co_return Error{accept_failure_text(acceptor, ec)};
    delay = next_retry_delay(delay);
    error_log.write(accept_retry_line(accept_failure_text(acceptor, ec), delay));
    // Only here, while accepting fails, does the service ever wait on a timer.
    net::steady_timer pause(executor, delay);
    co_await pause.async_wait(net::use_awaitable);
  }
}

}  // namespace yuntai::service
