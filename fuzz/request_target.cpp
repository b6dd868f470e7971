// The request target and routing, as the agent's one route sees them: whether a target
// is taken, its path, its query, and which step the router chooses for it.
//
// Input: "<method> <target>" (the first blank splits them; no blank: GET), then,
// after a line feed, a query parameter name to look for.

#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fuzz_check.h"
#include "service/http/handler_types.h"
#include "service/http/request_parser.h"
#include "service/http/request_target.h"
#include "service/http/web_service.h"
#include "service/log/service_logger.h"

namespace {

using yuntai::fuzz::check;
using namespace yuntai::service;
using boost::asio::awaitable;

constexpr unsigned kRouteStatus = 299;  // no step of the router's own answers this

const Router& agent_router() {
  static const Router router = [] {
    Router r;
    r.add("GET", "/", [](Context& context) -> awaitable<HandlerResult> {
      context.answer_status(kRouteStatus);
      co_return HandlerResult{};
    });
    r.compose({});
    return r;
  }();
  return router;
}

// The status the chosen step answers, or the one of the HttpError it fails with.
unsigned answer(const Request& request) {
  static ServiceLogger logger("[fuzz] ");
  Response response;
  Context context(logger, request, response);
  boost::asio::io_context io;
  auto done =
      boost::asio::co_spawn(io, agent_router().choose(request)(context), boost::asio::use_future);
  io.run();
  const HandlerResult result = done.get();
  if (result) return response.status;
  const auto* failure = std::get_if<HttpError>(&result.error());
  check(failure != nullptr, "the router's steps fail only with an HTTP error");
  return failure->status;
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view name;
  if (const auto lf = input.find('\n'); lf != std::string_view::npos) {
    name = input.substr(lf + 1);
    input = input.substr(0, lf);
  }
  std::string_view method = "GET";
  std::string_view target = input;
  if (const auto blank = input.find(' '); blank != std::string_view::npos) {
    method = input.substr(0, blank);
    target = input.substr(blank + 1);
  }

  const bool acceptable = target_is_acceptable(method, target);
  if (target.find('#') != std::string_view::npos) check(!acceptable, "a fragment is refused");
  if (!target.empty() && target.front() == '/')
    check(acceptable || target.find('#') != target.npos, "an origin-form target is taken");

  const std::string_view path = target_path(target);
  check(path.find('?') == std::string_view::npos, "the path holds no query");
  check(path.find('#') == std::string_view::npos, "the path holds no fragment");
  const bool in_target =
      path.data() >= target.data() && path.data() + path.size() <= target.data() + target.size();
  check(in_target || path == "/", "the path is a part of the target, or the root");
  if (target.find('?') == std::string_view::npos)
    check(!query_has(target, name), "no query: no parameter");

  const unsigned status = answer(Request{method, target});
  if (path == "/") {
    const unsigned expected = method == "GET" ? kRouteStatus : method == "OPTIONS" ? 204 : 405;
    check(status == expected, "the root's methods are told apart");
  } else {
    check(status == 404, "any other path is not found");
  }
  return 0;
}
