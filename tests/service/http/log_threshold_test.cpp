/*
 * Checks that the logger step sets the threshold to error before it calls the next step, and hands
 * that step's result back. The threshold lives in the logger, not in the request, so it is still
 * changed after the step has ended.
 */
#include "service/http/log_threshold.h"

#include <gtest/gtest.h>

#include "run_awaitable.h"

namespace yuntai::service {
namespace {

using boost::asio::awaitable;

TEST(LogThreshold, EveryRequestResetsTheThresholdToErrorBeforeTheNextStep) {
  ServiceLogger logger("menlou");
  logger.set_threshold(Level::debug);
  // Starts at debug so that a next step that was never called fails the check below.
  Level seen_by_next = Level::debug;
  const Handler step =
      customLogger()([&seen_by_next](Context& context) -> awaitable<HandlerResult> {
        seen_by_next = context.logger().threshold();
        co_return HandlerError{HttpError{404, "Not Found"}};
      });
  Response response;
  const Request request{"GET", "/nowhere"};
  Context context(logger, request, response);
  const HandlerResult result = testing::run_awaitable(step(context));
  EXPECT_EQ(logger.threshold(), Level::error);
  EXPECT_EQ(seen_by_next, Level::error);
  ASSERT_FALSE(result) << "the next step's result is returned unchanged";
  EXPECT_EQ(std::get<HttpError>(result.error()).status, 404u);
}

}  // namespace
}  // namespace yuntai::service
