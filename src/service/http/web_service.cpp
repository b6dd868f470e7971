#include "service/http/web_service.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "common/console.h"
#include "service/http/accept_loop.h"
#include "service/http/connection_slots.h"
#include "service/http/error_responder.h"
#include "service/http/io_pool.h"
#include "service/http/listener.h"
#include "service/http/systemd_notify.h"
#include "service/log/startup_lines.h"
#include "service/log/terminal.h"

namespace yuntai::service {

namespace net = boost::asio;

WebService::WebService() : logger_(kComponentPrefix), error_log_(kComponentPrefix) {}

void WebService::use(Middleware step) {
  chain_.push_back(std::move(step));
  prepared_ = false;
}

void WebService::add_route(std::string_view method, std::string_view path, Handler handler,
                           Placement placement) {
  router_.add(method, path, std::move(handler), std::move(placement));
  prepared_ = false;
}

void WebService::prepare() {
  router_.compose(chain_);
  prepared_ = true;
}

net::awaitable<void> WebService::serve(const Request& request, Response& response) {
  Context context(logger_, request, response);
  const HandlerResult result = co_await router_.choose(request)(context);
  if (!result) respond_error(result.error(), context);
}

Error WebService::start(std::string_view address) {
  if (!prepared_) prepare();
  const bool colour = stdout_is_terminal();
  write_stdout(service_banner(colour));

  auto opened = open_listener(address);
  if (!opened) return std::move(opened).error();
  ListeningSocket& listening = *opened;
  write_stdout(listening_line(local_address(listening.fd.get()), colour));
  notify_ready();

  // All that the connections know of the service.
  const Serving serve{
      [this](const Request& request, Response& response) { return this->serve(request, response); },
      [this](const Request& request) { return router_.place(request); }};
  IoPool pool(service_thread_count());
  net::ip::tcp::acceptor acceptor(pool.first(),
                                  listening.ipv6 ? net::ip::tcp::v6() : net::ip::tcp::v4(),
                                  listening.fd.release());
  // Counted once all that stays open while serving is open: the listener and the pool.
  ConnectionSlots slots(connection_capacity());
  Error ended;
  net::co_spawn(pool.first(), accept_loop(acceptor, pool, slots, error_log_, serve),
                [&](std::exception_ptr thrown, Error failure) {
                  ended = thrown ? Error{"accept loop: unexpected exception"} : std::move(failure);
                  pool.stop();
                });
  pool.run(error_log_);
  return ended;
}

}  // namespace yuntai::service
