/*
 * Checks how a thrown value is turned into text, how the report is put together, and that recovery
 * leaves a step that returns normally alone. In that last case nothing is printed, the step's
 * error comes back as its result, and the response is not filled in.
 */
#include "service/http/panic_recovery.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "run_awaitable.h"
#include "support/stdout_capture.h"

namespace yuntai::service {
namespace {

using boost::asio::awaitable;
using yuntai::testing::StdoutCapture;

// Taking the value by copy turns a string literal into a `const char*`, so it is stored as a C
// string and not as an array.
std::exception_ptr thrown(auto value) { return std::make_exception_ptr(value); }

TEST(PanicRecovery, ThrownValuesAreNamedByTheirOwnText) {
  struct Unnamed {};
  const struct {
    std::string_view name;
    std::exception_ptr value;
    std::string_view text;
  } cases[] = {
      {"exception", thrown(std::runtime_error("json: unsupported value: NaN")),
       "json: unsupported value: NaN"},
      {"string", thrown(std::string("plain text")), "plain text"},
      {"C string", thrown("literal"), "literal"},
      {"null C string", thrown(static_cast<const char*>(nullptr)), "(null)"},
      {"int", thrown(42), "42"},
      {"anything else", thrown(Unnamed{}), "unknown exception"},
  };
  // A null C string needs its own text, since reading it as a string would be undefined. A type
  // that is neither an exception, a string nor a number falls through to the fixed last text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::thrown_text(c.value), c.text);
  }
}

TEST(PanicRecovery, ReportIsTheErrorTheDumpAndALineFeed) {
  EXPECT_EQ(detail::panic_report("broken", "thread 7 [recovering]:\n#0 f"),
            "[PANIC RECOVER] broken thread 7 [recovering]:\n#0 f\n");
}

TEST(PanicRecovery, AStepThatReturnsIsLeftAlone) {
  ServiceLogger logger("menlou");
  const Handler step = panic_recovery()([](Context&) -> awaitable<HandlerResult> {
    co_return HandlerError{HttpError{404, "Not Found"}};
  });
  Response response;
  const Request request{"GET", "/x"};
  Context context(logger, request, response);
  // The capture has to be in place before the step runs, or output from the step would be missed.
  StdoutCapture capture;
  const HandlerResult result = testing::run_awaitable(step(context));
  EXPECT_EQ(capture.text(), "");
  ASSERT_FALSE(result);
  // Asserted first because `std::get` throws when the variant holds another type.
  ASSERT_TRUE(std::holds_alternative<HttpError>(result.error()));
  EXPECT_EQ(std::get<HttpError>(result.error()).status, 404u);
  EXPECT_EQ(response.status, 0u) << "the error responder is the caller's to run";
}

}  // namespace
}  // namespace yuntai::service
