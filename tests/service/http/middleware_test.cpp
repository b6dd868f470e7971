/*
 * Checks what surrounds a request handler when things go wrong: the text of a stack dump, the
 * naming of thrown values, and two wrappers, one for panic recovery and one that resets the log
 * threshold. The dump tests put known calls on the stack, then search the text. In the wrapper
 * tests a factory takes the next step and returns a new one, which run_awaitable drives to its end
 * on a Context built from a local logger, request and response.
 */
#include "service/http/middleware.h"

#include <errno.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "run_awaitable.h"
#include "support/stdout_capture.h"

// ---- Stack dump ----

// Outside any anonymous namespace, so that its frames carry an exported name.
[[gnu::noinline]] std::string dump_from_depth(int depth) {
  // The dump is taken at the innermost call, so a depth of 80 leaves 81 calls of this function on
  // the stack.
  if (depth == 0) return yuntai::service::stack_dump(yuntai::service::kStackDumpBytes);
  std::string dump = dump_from_depth(depth - 1);
  dump.shrink_to_fit();  // work after the call keeps the frame
  return dump;
}

namespace yuntai::service {
namespace {

// Not exported: the frame is named by its place in the test program.
[[gnu::noinline]] std::string dump_from_hidden_function() {
  std::string dump = stack_dump(kStackDumpBytes);
  // Without work after it, stack_dump could become a tail call and this frame would be missing
  // from the dump.
  dump.shrink_to_fit();
  return dump;
}

#ifndef YUNTAI_STATIC
TEST(StackDump, IsCutAtTheLimit) {
  const std::string deep = dump_from_depth(80);
  EXPECT_EQ(deep.size(), kStackDumpBytes) << "80 named frames take more than the limit";
  EXPECT_NE(deep.find("dump_from_depth"), std::string::npos) << "frames are symbolised: " << deep;
  EXPECT_EQ(stack_dump(40).size(), 40u);
}
#else
// A static binary has no symbols to look up at run time: every frame is an offset.
TEST(StackDump, IsCutAtTheLimit) {
  const std::string deep = dump_from_depth(80);
  EXPECT_LE(deep.size(), kStackDumpBytes);
  EXPECT_EQ(deep.find("dump_from_depth"), std::string::npos) << deep;
  // glibc takes this name from argv[0] without its directories, so the expected text follows the
  // name the program was started by.
  EXPECT_NE(deep.find("? (" + std::string(program_invocation_short_name) + "+0x"),
            std::string::npos)
      << deep;
  EXPECT_EQ(stack_dump(40).size(), 40u);
}
#endif

TEST(StackDump, AFrameWithoutASymbolGivesItsOffsetInTheProgram) {
  const std::string dump = dump_from_hidden_function();
  EXPECT_NE(dump.find(" ? (" + std::string(program_invocation_short_name) + "+0x"),
            std::string::npos)
      << dump;
}

}  // namespace

// ---- Panic recovery ----

namespace {

using boost::asio::awaitable;
using yuntai::testing::StdoutCapture;

// Taking the value by copy decays a literal to const char*, so thrown("literal") holds a pointer,
// not an array.
std::exception_ptr thrown(auto value) { return std::make_exception_ptr(value); }

TEST(PanicRecovery, ThrownValuesAreNamedByTheirOwnText) {
  // Matches none of the other kinds in the table, so it has to reach the fallback text.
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
  // The error is returned, not thrown, so recovery has nothing to catch: no report is printed and
  // the response stays untouched.
  const Handler step = panic_recovery()([](Context&) -> awaitable<HandlerResult> {
    co_return HandlerError{HttpError{404, "Not Found"}};
  });
  Response response;
  const Request request{"GET", "/x"};
  Context context(logger, request, response);
  StdoutCapture capture;
  const HandlerResult result = testing::run_awaitable(step(context));
  EXPECT_EQ(capture.text(), "");
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<HttpError>(result.error()));
  EXPECT_EQ(std::get<HttpError>(result.error()).status, 404u);
  EXPECT_EQ(response.status, 0u) << "the error responder is the caller's to run";
}

}  // namespace

// ---- Log threshold ----

namespace {

using boost::asio::awaitable;

TEST(LogThreshold, EveryRequestResetsTheThresholdToErrorBeforeTheNextStep) {
  ServiceLogger logger("menlou");
  logger.set_threshold(Level::debug);
  Level seen_by_next = Level::debug;
  // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame, so the
  // step is kept in a variable until the run is over.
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
  // The logger's final threshold would look the same after a late reset; the value recorded inside
  // the step proves the order.
  EXPECT_EQ(seen_by_next, Level::error);
  ASSERT_FALSE(result) << "the next step's result is returned unchanged";
  EXPECT_EQ(std::get<HttpError>(result.error()).status, 404u);
}

}  // namespace

}  // namespace yuntai::service
