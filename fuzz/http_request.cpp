// The request parser as a connection drives it: bytes arrive in reads of a size the
// input chooses, into the connection's read buffer; each head is parsed, its body
// counted and dropped, and the next request of the pipeline follows on the same line
// and buffer, until the input ends or a request is refused.
//
// Input: byte 0 is the read size (0: everything in one read), byte 1 picks the
// limits (even: the agent's own; odd: small ones, so that the head budget and the
// buffer's limit are met within short inputs), the rest is what the client sends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "fuzz_check.h"
#include "service/http/connection.h"
#include "service/http/request_parser.h"

namespace {

using yuntai::fuzz::check;
using namespace yuntai::service;
namespace http = boost::beast::http;
using boost::beast::error_code;

struct Limits {
  std::size_t budget;
  std::size_t allowance;
  std::size_t head;
};
constexpr Limits kAgentLimits{kHeadBudgetBytes, kHeadAllowanceBytes, kHeadLimitBytes};
constexpr Limits kSmallLimits{2048, 256, 1024};

// The client's bytes, handed out one read at a time.
class Wire {
 public:
  Wire(std::string_view bytes, std::size_t read_size) : rest_(bytes), read_size_(read_size) {}

  // Moves the next read into `buffer`; false at the end of the input, or when the buffer
  // refuses to grow (which the connection answers 431, and reads no more).
  bool read_into(ReadBuffer& buffer) {
    if (rest_.empty()) return false;
    const std::size_t n = read_size_ == 0 ? rest_.size() : std::min(read_size_, rest_.size());
    try {
      const auto room = buffer.prepare(n);
      std::memcpy(room.data(), rest_.data(), n);
    } catch (const std::length_error&) {
      rest_ = {};
      return false;
    }
    buffer.commit(n);
    rest_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view rest_;
  std::size_t read_size_;
};

// Puts what the buffer holds into the parser until it is done with the head (or, with
// `whole_message`, the body too), needs more than there is, or fails; adds the bytes
// the parser used to `used_bytes`.
error_code parse(RequestParser& parser, ReadBuffer& buffer, Wire& wire, bool whole_message,
                 std::size_t& used_bytes) {
  for (;;) {
    const bool done = whole_message ? parser.is_done() : parser.is_header_done();
    if (done) return {};
    // As Beast's reads do: an empty buffer is filled before the parser sees it.
    if (buffer.size() == 0 && !wire.read_into(buffer)) return http::error::need_more;
    error_code ec;
    const std::size_t used = parser.put(buffer.data(), ec);
    check(used <= buffer.size(), "the parser uses no more than it was given");
    buffer.consume(used);
    used_bytes += used;
    if (ec == http::error::need_more) {
      if (!wire.read_into(buffer)) return ec;
      continue;
    }
    if (ec) return ec;
  }
}

void run_connection(std::string_view bytes, std::size_t read_size, const Limits& limits) {
  HeadBudget budget(limits.budget);
  {
    HeadAccount account(budget, limits.allowance);
    ReadBuffer buffer(account, limits.head);
    RequestLine line(account);
    Wire wire(bytes, read_size);
    for (;;) {
      RequestParser parser(line, limits.head);
      std::size_t head_bytes = 0;
      error_code ec = parse(parser, buffer, wire, false, head_bytes);
      while (ec && parser.resume_after(ec)) ec = parse(parser, buffer, wire, false, head_bytes);
      if (ec) break;
      // The head is in: what the parser kept must be what it accepts, and it counted
      // every byte of the head, within the limit.
      check(parser.head_bytes() == head_bytes, "the head is counted whole");
      check(head_bytes <= limits.head, "the head fits the limit");
      check(!line.method().empty(), "a parsed head has a method");
      check(target_is_acceptable(line.method(), line.target()), "a parsed target is acceptable");
      check(line.version >= 0 && line.version <= 99, "the version is HTTP/d.d");
      check(line.method().size() + line.target().size() <= limits.head, "the line fits the limit");
      buffer.shrink_to(limits.allowance);
      // Neither HTTP/1 nor framed soundly, or waiting for "100 Continue": answered, then
      // closed, the body unread.
      if (line.version / 10 != 1 || parser.framing_faulty() || line.expects_continue) break;
      std::size_t body_bytes = 0;
      if (parse(parser, buffer, wire, true, body_bytes)) break;
      if (const auto length = parser.content_length()) {
        check(parser.drained_bytes() == *length, "a body of known length is counted whole");
      }
      if (!parser.keep_alive()) break;
      line.clear();
      if (buffer.size() == 0 && buffer.capacity() > 4096) buffer.release();
    }
  }
  check(budget.available() == limits.budget, "every charged byte goes back to the budget");
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  run_connection(bytes, data[0], data[1] % 2 == 0 ? kAgentLimits : kSmallLimits);
  return 0;
}
