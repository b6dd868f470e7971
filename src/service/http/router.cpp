/*
 * Finds the handler for a request by a linear search over the paths, then over the methods of the
 * path found. Routes are added first, compose then builds the wrapped handlers, and choose only
 * picks among them while serving. A route added after compose stays outside the middleware until
 * compose runs again, and its path's OPTIONS and 405 steps lose their wrapping too.
 */
#include "service/http/router.h"

#include "service/http/request_target.h"

namespace yuntai::service {
namespace {

using boost::asio::awaitable;

// The step keeps a view of the text, not a copy, so the string behind it must outlive the handler
// and stay unchanged.
Handler options_step(std::string_view allow) {
  return [allow](Context& context) -> awaitable<HandlerResult> {
    context.response().allow = allow;
    context.answer_status(204);
    co_return HandlerResult{};
  };
}

Handler method_not_allowed_step(std::string_view allow) {
  return [allow](Context& context) -> awaitable<HandlerResult> {
    context.response().allow = allow;
    co_return HandlerError{HttpError{405, "Method Not Allowed"}};
  };
}

Handler not_found_step() {
  return [](Context&) -> awaitable<HandlerResult> {
    co_return HandlerError{HttpError{404, "Not Found"}};
  };
}

// Wraps from the last element back to the first: for a chain of A, B the loop makes B(step), then
// A(B(step)), so A is entered first. An empty chain gives a plain copy of the step.
Handler wrap(const Handler& step, const std::vector<Middleware>& chain) {
  Handler wrapped = step;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) wrapped = (*it)(std::move(wrapped));
  return wrapped;
}

}  // namespace

Router::Router() : not_found_(not_found_step()), not_found_wrapped_(not_found_) {}

void Router::add(std::string_view method, std::string_view path, Handler handler) {
  PathEntry* entry = find(path);
  if (entry == nullptr) {
    paths_.push_back(std::make_unique<PathEntry>());
    entry = paths_.back().get();
    entry->path = path;
    entry->allow = "OPTIONS";
  }
  // Adding GET and then POST to one path gives "OPTIONS, GET, POST".
  entry->allow += ", ";
  entry->allow += method;
  entry->routes.push_back(Route{std::string(method), handler, handler});
  // The allow text may have moved: rebuild the steps that show it.
  entry->options = entry->options_wrapped = options_step(entry->allow);
  entry->not_allowed = entry->not_allowed_wrapped = method_not_allowed_step(entry->allow);
}

void Router::compose(const std::vector<Middleware>& chain) {
  for (auto& entry : paths_) {
    // Wrapping starts from the bare step, not from the earlier wrapped one, so composing again
    // replaces the middleware instead of stacking it twice.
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

// A null result has two meanings, told apart by `entry`: null when the path is unknown, set when
// only the method did not match. With a method added twice, the first route wins.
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
  // Reached only when no route matched, so a handler added for OPTIONS itself takes precedence
  // over this built-in answer.
  if (request.method == "OPTIONS") return entry->options_wrapped;
  return entry->not_allowed_wrapped;
}

}  // namespace yuntai::service
