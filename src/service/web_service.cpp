#include "service/web_service.h"

#include <exception>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/console.h"
#include "service/error_responder.h"
#include "service/listener.h"
#include "service/startup_lines.h"
#include "service/terminal.h"

namespace yuntai::service {

namespace net = boost::asio;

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

net::awaitable<void> WebService::serve(Context& context) {
  const Outcome outcome = co_await router_.choose(context.request())(context);
  if (outcome) respond_error(*outcome, context, logger_);
}

unsigned service_thread_count() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : (hardware > 8 ? 8 : hardware);
}

std::string WebService::start(std::string_view address) {
  if (!prepared_) prepare();
  const bool colour = stdout_is_terminal();
  write_stdout(service_banner(colour));

  auto opened = open_listener(address);
  if (auto* failure = std::get_if<std::string>(&opened)) return *failure;
  const ListeningSocket listening = std::get<ListeningSocket>(opened);
  write_stdout(listening_line(local_address(listening.fd), colour));

  const unsigned threads = service_thread_count();
  net::io_context io(static_cast<int>(threads));
  net::ip::tcp::acceptor acceptor(io, listening.ipv6 ? net::ip::tcp::v6() : net::ip::tcp::v4(),
                                  listening.fd);
  std::string ended;
  net::co_spawn(io, accept_loop(acceptor, *this),
                [&](std::exception_ptr thrown, std::string failure) {
                  ended = thrown ? "accept loop: " + std::string("unexpected exception") : failure;
                  io.stop();
                });

  const auto run = [this, &io] {
    // A failure thrown out of a completion handler ends only the operation it was in;
    // the process keeps serving everyone else.
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        error_log_.write(std::string("http: unexpected failure: ") + e.what());
      } catch (...) {
        error_log_.write("http: unexpected failure");
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(run);
  run();
  for (auto& thread : pool) thread.join();
  return ended;
}

}  // namespace yuntai::service
