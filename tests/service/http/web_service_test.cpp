// The web service as main builds it: routing, middleware, error answers and panic
// recovery on messages alone.

#include "service/http/web_service.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "run_awaitable.h"
#include "service/http/middleware.h"
#include "support/stdout_capture.h"

namespace yuntai::service {
namespace {

using boost::asio::awaitable;
using testing::run_awaitable;
using yuntai::testing::StdoutCapture;

constexpr std::string_view kStatusBody = R"({"cpu":1})";

// Ignores the query, so "/?pretty" still yields the compact body; in these tests only error
// answers are indented.
awaitable<HandlerResult> fake_state(Context& context) {
  context.answer(200, kTextType, kStatusBody);
  co_return HandlerResult{};
}

// The service as main builds it, with a stand-in for the sampler.
class WebServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.use(panic_recovery());
    service_.use(customLogger());
    service_.add_route("GET", "/", handler_);
    service_.prepare();
  }

  // The head flag is set here from the method, by an exact match, before the service sees the
  // response. run_awaitable returns only when the coroutine has ended, so the local response is
  // complete and no reference to it outlives this call.
  Response serve(std::string_view method, std::string_view target) {
    Response response;
    response.head = method == "HEAD";
    const Request request{method, target};
    run_awaitable(service_.serve(request, response));
    return response;
  }

  WebService service_;
  // Looks up route_ on each call instead of being the route itself, so a test can assign route_
  // after SetUp has registered this handler and still change what "/" does.
  Handler handler_ = [this](Context& context) { return route_(context); };
  Handler route_ = fake_state;
};

// The path alone picks the route: query and fragment are cut off, and an absolute URL without a
// path counts as "/", while an empty target does not. An unknown path gives 404 whatever the
// method; a known one gives 405 with Allow, or 204 to OPTIONS. Methods are case-sensitive, so
// "get" is refused. Errors are indented if the query has a key that decodes to exactly "pretty",
// whatever its value: "pr%65tty" counts, "prettyish" does not, nor does one behind "#".
TEST_F(WebServiceTest, RouterAnswersTable) {
  const std::string_view allow = "OPTIONS, GET";
  const std::string_view not_found = "{\"message\":\"Not Found\"}\n";
  const std::string_view not_allowed = "{\"message\":\"Method Not Allowed\"}\n";
  const struct {
    std::string_view method, target;
    unsigned status;
    std::string_view allow, content_type, body;
  } cases[] = {
      {"GET", "/", 200, "", kTextType, kStatusBody},
      {"GET", "/?pretty", 200, "", kTextType, kStatusBody},
      {"GET", "/?a=1#frag", 200, "", kTextType, kStatusBody},
      {"GET", "http://host:1323/", 200, "", kTextType, kStatusBody},
      {"GET", "http://host:1323", 200, "", kTextType, kStatusBody},
      {"GET", "/index.html", 404, "", kJsonType, not_found},
      {"GET", "//", 404, "", kJsonType, not_found},
      {"GET", "", 404, "", kJsonType, not_found},
      {"GET", "*", 404, "", kJsonType, not_found},
      {"GET", "/x?pretty", 404, "", kJsonType, "{\n  \"message\": \"Not Found\"\n}\n"},
      {"GET", "/x?a=1&pretty=yes", 404, "", kJsonType, "{\n  \"message\": \"Not Found\"\n}\n"},
      {"GET", "/x?pr%65tty", 404, "", kJsonType, "{\n  \"message\": \"Not Found\"\n}\n"},
      {"GET", "/x?prettyish", 404, "", kJsonType, not_found},
      {"GET", "/x#?pretty", 404, "", kJsonType, not_found},
      {"HEAD", "/x", 404, "", "", ""},
      {"HEAD", "/", 405, allow, "", ""},
      {"OPTIONS", "/", 204, allow, "", ""},
      {"OPTIONS", "/?pretty", 204, allow, "", ""},
      {"OPTIONS", "/x", 404, "", kJsonType, not_found},
      {"POST", "/", 405, allow, kJsonType, not_allowed},
      {"get", "/", 405, allow, kJsonType, not_allowed},
      {"PUT", "/?pretty", 405, allow, kJsonType, "{\n  \"message\": \"Method Not Allowed\"\n}\n"},
      {"BREW", "/pot", 404, "", kJsonType, not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    const Response r = serve(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.allow, c.allow);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(WebServiceTest, ThrownFailureIsReportedAndAnswered500) {
  route_ = [](Context&) -> awaitable<HandlerResult> {
    throw std::runtime_error("json: unsupported value: NaN");
    // Never reached, but it makes the lambda a coroutine: without it the exception would leave the
    // call itself instead of the awaited handler.
    co_return HandlerResult{};
  };
  StdoutCapture capture;
  const Response r = serve("GET", "/?pretty");
  const Response head = serve("HEAD", "/");  // HEAD is not routed to the handler
  const std::string out = capture.text();

  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.content_type, kJsonType);
  EXPECT_EQ(r.body, "{\n  \"message\": \"Internal Server Error\"\n}\n");
  EXPECT_EQ(head.status, 405u);
  // The report bears the level written as "-", which the error threshold does not hold back.
  const std::string start = "\"level\":\"-\",\"prefix\":\"menlou\",\"file\":\"middleware.cpp\"";
  EXPECT_NE(out.find(start), std::string::npos) << out;
  EXPECT_NE(out.find("\"message\":\"[PANIC RECOVER] json: unsupported value: NaN thread "),
            std::string::npos)
      << out;
  // The last five characters are a backslash, "n", a quote, a brace and a real line feed: the
  // message itself ends in a line feed, which is escaped, and the log line then adds its own.
  EXPECT_EQ(out.substr(out.size() - 5), "\\n\"}\n");
}

TEST_F(WebServiceTest, HeadRequestThatFailsGetsTheStatusAlone) {
  service_.add_route("HEAD", "/probe", [](Context&) -> awaitable<HandlerResult> {
    // An int is no std::exception, so recovery has to cope with other thrown types as well; the
    // log shows the value, 42, in place of a what() text.
    throw 42;
    co_return HandlerResult{};
  });
  // SetUp called prepare() before this route was added, so it is called again to take the route
  // in.
  service_.prepare();
  StdoutCapture capture;
  const Response r = serve("HEAD", "/probe");
  const std::string out = capture.text();
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.content_type, "");
  EXPECT_EQ(r.body, "");
  EXPECT_NE(out.find("[PANIC RECOVER] 42 "), std::string::npos) << out;
}

TEST_F(WebServiceTest, FailureAfterTheAnswerWasCommittedChangesNothing) {
  route_ = [](Context& context) -> awaitable<HandlerResult> {
    context.answer(200, kTextType, "partial");
    // The error is returned, not thrown, and comes after answer() has fixed the response: it must
    // neither replace the 200 with a 500 nor write a log line.
    co_return HandlerError{Error{"write: broken pipe"}};
  };
  StdoutCapture capture;
  const Response r = serve("GET", "/");
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "partial");
}

// The chain wraps the router's own steps too, so the not-found answer passes the
// log-threshold step.
TEST_F(WebServiceTest, EveryRequestResetsTheThresholdToError) {
  // A new logger already stands at error, so the threshold is moved away first; otherwise the
  // check would pass even if the request reset nothing.
  service_.logger().set_threshold(Level::debug);
  serve("GET", "/nowhere");
  EXPECT_EQ(service_.logger().threshold(), Level::error);
}

}  // namespace
}  // namespace yuntai::service
