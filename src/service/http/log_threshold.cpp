/*
 * Wraps the next handler so that the shared threshold is reset before any later step can log.
 */
#include "service/http/log_threshold.h"

namespace yuntai::service {

Middleware customLogger() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Context& context) -> boost::asio::awaitable<HandlerResult> {
      context.logger().set_threshold(Level::error);
      co_return co_await next(context);
    };
  };
}

}  // namespace yuntai::service
