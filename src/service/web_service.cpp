/*
 * Collects middleware and routes, then serves HTTP from a pool of threads until the accept loop
 * ends. Registration marks the composed router stale, and start composes it if needed, opens the
 * listener, hands the socket to an acceptor and blocks in the pool's run. The accept loop receives
 * this object, and serve answers one request through the handler the router chooses. The string
 * start returns is either the listener's failure or the reason the accept loop ended.
 */
#include "service/web_service.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "common/console.h"
#include "service/error_responder.h"
#include "service/io_pool.h"
#include "service/listener.h"
#include "service/startup_lines.h"
#include "service/terminal.h"

namespace yuntai::service {

namespace net = boost::asio;

WebService::WebService() : logger_(kComponentPrefix), error_log_(kComponentPrefix) {}

void WebService::use(Middleware step) {
  chain_.push_back(std::move(step));
  // Handlers composed earlier lack this step, so start has to compose again.
  prepared_ = false;
}

void WebService::add_route(std::string_view method, std::string_view path, Handler handler) {
  router_.add(method, path, std::move(handler));
  prepared_ = false;
}

void WebService::prepare() {
  router_.compose(chain_);
  prepared_ = true;
}

net::awaitable<void> WebService::serve(Context& context) {
  const Outcome outcome = co_await router_.choose(context.request())(context);
  if (outcome) respond_error(*outcome, context, logger_);
}

std::string WebService::start(std::string_view address) {
  if (!prepared_) prepare();
  const bool colour = stdout_is_terminal();
  write_stdout(service_banner(colour));

  auto opened = open_listener(address);
  if (auto* failure = std::get_if<std::string>(&opened)) return *failure;
  const ListeningSocket listening = std::get<ListeningSocket>(opened);
  write_stdout(listening_line(local_address(listening.fd), colour));

  IoPool pool(service_thread_count());
  net::ip::tcp::acceptor acceptor(
      pool.first(), listening.ipv6 ? net::ip::tcp::v6() : net::ip::tcp::v4(), listening.fd);
  std::string ended;
  // The completion handler refers to start's locals, which stay alive because start blocks in
  // pool.run; it stores the reason before stopping the pool.
  net::co_spawn(pool.first(), accept_loop(acceptor, pool, *this),
                [&](std::exception_ptr thrown, std::string failure) {
                  ended = thrown ? std::string("accept loop: unexpected exception") : failure;
                  pool.stop();
                });
  pool.run(error_log_);
  return ended;
}

}  // namespace yuntai::service
