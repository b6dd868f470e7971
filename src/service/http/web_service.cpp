#include "service/http/web_service.h"

#include <sys/resource.h>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>

#include "common/console.h"
#include "service/http/accept_loop.h"
#include "service/http/connection_slots.h"
#include "service/http/error_responder.h"
#include "service/http/listener.h"
#include "service/http/systemd_notify.h"
#include "service/log/startup_lines.h"
#include "service/log/terminal.h"

namespace yuntai::service {

namespace net = boost::asio;

namespace {

// "listen tcp :1323: the open-files limit of 12 leaves no room for a connection"
std::string no_room_text(std::string_view address) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  std::string text = "listen tcp ";
  text += address;
  text += ": the open-files limit of ";
  text += std::to_string(limit.rlim_cur);
  text += " leaves no room for a connection";
  return text;
}

// Runs `io` until it is stopped. A failure thrown out of a handler is written to
// `errors` and ends only the operation it was in.
void run_until_stopped(net::io_context& io, const ServerErrorLog& errors) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      errors.write(std::string("http: unexpected failure: ") + e.what());
    } catch (...) {
      errors.write("http: unexpected failure");
    }
  }
}

}  // namespace

WebService::WebService() : logger_(kComponentPrefix), error_log_(kComponentPrefix) {}

void WebService::use(Middleware step) {
  chain_.push_back(std::move(step));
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
  // One thread serves every connection; the reactor's own descriptors open here, so
  // that a limit too low for them ends the agent as a failure to listen.
  net::io_context io{1};
  std::optional<net::ip::tcp::acceptor> acceptor;
  try {
    acceptor.emplace(io, listening.ipv6 ? net::ip::tcp::v6() : net::ip::tcp::v4(),
                     listening.fd.get());
  } catch (const boost::system::system_error& failure) {
    return listen_failure(address, "epoll", failure.code().value());
  }
  [[maybe_unused]] const int held = listening.fd.release();  // the acceptor's now
  // Counted once all that stays open while serving is open: the listener and the reactor.
  ConnectionSlots slots(io, connection_capacity());
  if (slots.capacity() == 0) return Error{no_room_text(address)};
  write_stdout(listening_line(local_address(acceptor->native_handle()), colour));
  notify_ready();

  // All that the connections know of the service.
  const Serving serve = [this](const Request& request, Response& response) {
    return this->serve(request, response);
  };
  Error ended;
  net::co_spawn(io, accept_loop(*acceptor, slots, error_log_, serve),
                [&](std::exception_ptr thrown, Error failure) {
                  ended = thrown ? Error{"accept loop: unexpected exception"} : std::move(failure);
                  io.stop();
                });
  run_until_stopped(io, error_log_);
  return ended;
}

}  // namespace yuntai::service
