#pragma once
// The web service: its logger and server error log, the middleware chain and the
// route table, and starting it on an address. The handler types it serves with are in
// handler_types.h.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "service/http/handler_types.h"
#include "service/log/service_logger.h"

namespace yuntai::service {

// ---- The router ----
// The route table: a method and an exact path choose a handler; a known path with
// another method gets the options or method-not-allowed step (both showing "Allow":
// "OPTIONS" and the path's methods, joined by ", "), any other path the not-found
// step. Each step is wrapped in the middleware chain once, before serving.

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

// ---- The web service ----

class WebService {
 public:
  WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  ServiceLogger& logger() { return logger_; }

  // Appends a step; the first appended is the outermost.
  void use(Middleware step);
  void add_route(std::string_view method, std::string_view path, Handler handler);

  // Wraps every route in the chain; done by start, or by hand before serve.
  void prepare();

  // Runs the chosen step inside the chain and hands a failure to the error responder.
  boost::asio::awaitable<void> serve(const Request& request, Response& response);

  // Writes the banner, listens on `address` (":1323"), writes the listening line and
  // serves. Returns only with the failure that ended it.
  [[nodiscard]] Error start(std::string_view address);

 private:
  ServiceLogger logger_;
  ServerErrorLog error_log_;
  std::vector<Middleware> chain_;
  Router router_;
  bool prepared_ = false;
};

}  // namespace yuntai::service
