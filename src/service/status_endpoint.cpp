#include "service/status_endpoint.h"

#include <stdexcept>

#include "service/sampling_queue.h"
#include "status/sampler.h"
#include "status/status_json.h"

namespace yuntai::service {
namespace {

using boost::asio::awaitable;

// The sampling queue with the previous snapshot S, for every status request. Never
// destroyed: a sampling may still be running on its thread when the process exits.
SamplingQueue& snapshots = *new SamplingQueue(status::GetStatus);

}  // namespace

awaitable<HandlerResult> state(Context& context) {
  const status::StatusPtr snapshot = co_await snapshots.next(context.request().connection);
  Response& response = context.response();
  if (!snapshot) {  // the client has gone: nobody reads this
    context.answer_status(503);
    co_return HandlerResult{};
  }
  if (auto encoded = status::encode_status(*snapshot, response.body); !encoded) {
    response.body.clear();
    throw std::runtime_error(encoded.error().text);
  }
  response.status = 200;
  response.content_type = kTextType;
  co_return HandlerResult{};
}

}  // namespace yuntai::service
