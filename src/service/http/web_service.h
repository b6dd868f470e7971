#pragma once
// The web service: its logger and server error log, the middleware chain and the
// route table, and starting it on an address.

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "service/http/http_exchange.h"
#include "service/http/router.h"
#include "service/log/server_error_log.h"
#include "service/log/service_logger.h"

namespace yuntai::service {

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
