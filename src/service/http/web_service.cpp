/*
 * Ties routing, middleware and the accept loop into a running service. Routes and middleware are
 * collected first, then each step is wrapped once, and a request only looks up its ready-made
 * step, awaits it and passes a failure to the error responder. Starting prepares the chain if
 * needed, opens the listener, checks that there is room for connections, announces itself and then
 * blocks in the event loop. Everything runs on that one thread, so the route table is read without
 * locks and must not change while requests are in progress.
 */
#include "service/http/web_service.h"

#include <sys/resource.h>

#include <exception>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>

#include "common/console.h"
#include "service/http/listener.h"
#include "service/http/request_target.h"
#include "service/http/response.h"
#include "service/log/startup_lines.h"

namespace yuntai::service {

// ---- The router ----

namespace {

using boost::asio::awaitable;

// `allow` is a view of the path entry's own text, so that entry must stay where it is and the step
// must be rebuilt whenever the text changes. The coroutine reads the capture through the closure,
// so the handler object must also live until the coroutine ends.
Handler options_step(std::string_view allow) {
  return [allow](Context& context) -> awaitable<HandlerResult> {
    context.response().allow = allow;
    context.answer_status(204);
    co_return HandlerResult{};
  };
}

Handler method_not_allowed_step(std::string_view allow) {
  return [allow](Context& context) -> awaitable<HandlerResult> {
    // Set before failing: the error responder writes the 405 message but leaves this field alone,
    // so the header survives.
    context.response().allow = allow;
    co_return HandlerError{HttpError{405, "Method Not Allowed"}};
  };
}

Handler not_found_step() {
  return [](Context&) -> awaitable<HandlerResult> {
    co_return HandlerError{HttpError{404, "Not Found"}};
  };
}

Handler wrap(const Handler& step, const std::vector<Middleware>& chain) {
  Handler wrapped = step;
  // Wrapping from the last element inwards puts the first outermost: for a chain {A, B} the result
  // is A(B(step)), so A sees the request first and the result last.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) wrapped = (*it)(std::move(wrapped));
  return wrapped;
}

}  // namespace

// The wrapped step starts as a copy of the plain one, so choose has something callable even before
// compose.
Router::Router() : not_found_(not_found_step()), not_found_wrapped_(not_found_) {}

// Adding GET and then POST to one path makes a single entry whose text is "OPTIONS, GET, POST".
// The new steps start unwrapped, so compose has to run again before they pass through the
// middleware.
void Router::add(std::string_view method, std::string_view path, Handler handler) {
  PathEntry* entry = find(path);
  if (entry == nullptr) {
    paths_.push_back(std::make_unique<PathEntry>());
    entry = paths_.back().get();
    entry->path = path;
    entry->allow = "OPTIONS";
  }
  entry->allow += ", ";
  entry->allow += method;
  // Braced initialisers are evaluated from left to right, so the copy into `step` is made before
  // the handler is moved into `wrapped`.
  entry->routes.push_back(Route{std::string(method), handler, std::move(handler)});
  // The allow text may have moved: rebuild the steps that show it.
  entry->options = entry->options_wrapped = options_step(entry->allow);
  entry->not_allowed = entry->not_allowed_wrapped = method_not_allowed_step(entry->allow);
}

// Starts from the plain steps each time, so running it again after a change replaces the old
// wrapping instead of nesting a second one around it.
void Router::compose(const std::vector<Middleware>& chain) {
  for (auto& entry : paths_) {
    for (auto& route : entry->routes) route.wrapped = wrap(route.step, chain);
    entry->options_wrapped = wrap(entry->options, chain);
    entry->not_allowed_wrapped = wrap(entry->not_allowed, chain);
  }
  not_found_wrapped_ = wrap(not_found_, chain);
}

const Router::PathEntry* Router::find(std::string_view path) const {
  for (const auto& entry : paths_) {
    if (entry->path == path) return entry.get();
  }
  return nullptr;
}

Router::PathEntry* Router::find(std::string_view path) {
  for (auto& entry : paths_) {
    if (entry->path == path) return entry.get();
  }
  return nullptr;
}

// `entry` is set even when no method fits, which lets choose tell an unknown path from a known one
// with another method. The query plays no part: "/x?pretty" finds "/x". Routes are tried in the
// order added, so the first for a method wins.
const Router::Route* Router::route_for(const Request& request, const PathEntry*& entry) const {
  entry = find(target_path(request.target));
  if (entry == nullptr) return nullptr;
  for (const auto& route : entry->routes) {
    if (route.method == request.method) return &route;
  }
  return nullptr;
}

const Handler& Router::choose(const Request& request) const {
  const PathEntry* entry = nullptr;
  if (const Route* route = route_for(request, entry)) return route->wrapped;
  if (entry == nullptr) return not_found_wrapped_;
  // Reached only when the path has no OPTIONS route of its own, so a registered one takes
  // precedence over the built-in step.
  if (request.method == "OPTIONS") return entry->options_wrapped;
  return entry->not_allowed_wrapped;
}

// ---- The web service ----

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
  // After an exception run may be called again without a restart, and goes on with the work still
  // queued. A normal return means the context was stopped or has nothing left to do.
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
  // Marks the wrapped steps as out of date, so that start composes them again. serve does not look
  // at this flag.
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

// The request and response are held by reference across suspensions, so the caller must keep both
// alive until this completes. The context lives in the coroutine's frame, and so lasts through the
// whole chain and the error responder.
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
    // This can throw, so `listening` keeps the descriptor until the acceptor has taken it;
    // releasing it earlier would leak it on failure.
    acceptor.emplace(io, listening.ipv6 ? net::ip::tcp::v6() : net::ip::tcp::v4(),
                     listening.fd.get());
  } catch (const boost::system::system_error& failure) {
    return listen_failure(address, "epoll", failure.code().value());
  }
  [[maybe_unused]] const int held = listening.fd.release();  // the acceptor's now
  // Counted once all that stays open while serving is open: the listener and the reactor.
  ConnectionSlots slots(io, connection_capacity());
  // With no slot the service could never answer, so it ends here, before the listening line and
  // the readiness message claim otherwise.
  if (slots.capacity() == 0) return Error{no_room_text(address)};
  write_stdout(listening_line(local_address(acceptor->native_handle()), colour));
  notify_ready();

  // All that the connections know of the service.
  const Serving serve = [this](const Request& request, Response& response) {
    return this->serve(request, response);
  };
  Error ended;
  // The completion handler refers to locals of this function, which stay valid because start
  // blocks in the loop below. It stores the reason before stopping the loop, on the same thread,
  // so `ended` is set by the time it is returned. Stopping is needed because open connections
  // would otherwise keep the loop running.
  net::co_spawn(io, accept_loop(*acceptor, slots, error_log_, serve),
                [&](const std::exception_ptr& thrown, Error failure) {
                  ended = thrown ? Error{"accept loop: unexpected exception"} : std::move(failure);
                  io.stop();
                });
  run_until_stopped(io, error_log_);
  return ended;
}

}  // namespace yuntai::service
