#pragma once
// The route table: a method and an exact path choose a handler; a known path with
// another method gets the options or method-not-allowed step (both showing "Allow":
// "OPTIONS" and the path's methods, joined by ", "), any other path the not-found step. Each step
// is wrapped in the middleware chain once, before serving.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/http_exchange.h"

namespace yuntai::service {

class Router {
 public:
  Router();

  void add(std::string_view method, std::string_view path, Handler handler);

  // Wraps every step in `chain`, the first element outermost.
  void compose(const std::vector<Middleware>& chain);

  // The wrapped step for this request; a reference that stays valid for the router's life.
  const Handler& choose(const Request& request) const;

 private:
  struct Route {
    std::string method;
    Handler step;
    Handler wrapped;
  };
  struct PathEntry {
    std::string path;
    std::string allow;
    std::vector<Route> routes;
    Handler options, options_wrapped;
    Handler not_allowed, not_allowed_wrapped;
  };

  const PathEntry* find(std::string_view path) const;
  PathEntry* find(std::string_view path);
  // The route for the request's method and path, with the path's entry (null if none).
  const Route* route_for(const Request& request, const PathEntry*& entry) const;

  std::vector<std::unique_ptr<PathEntry>> paths_;  // entries never move: steps point into them
  Handler not_found_, not_found_wrapped_;
};

}  // namespace yuntai::service
