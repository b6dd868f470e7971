#include "service/http/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>
#include <tuple>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "common/system_error_text.h"
#include "service/http/chunked_body.h"
#include "service/http/request_parser.h"
#include "service/http/response.h"
#include "service/http/socket_address.h"

namespace yuntai::service {

// ---- The connection ----

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;
using net::ip::tcp;

using namespace net::experimental::awaitable_operators;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// A body up to this size is read and thrown away to keep the connection; a larger one
// ends the connection after the answer.
constexpr std::uint64_t kDrainLimitBytes = 256u << 10;
// Buffers larger than this are given back once a request is done, so that an idle
// connection holds little memory after a big header or body.
constexpr std::size_t kIdleBufferBytes = 4096;
// What the close drain reads at a time: what a small receive buffer holds.
constexpr std::size_t kDropChunkBytes = 4096;
// What a chunked body, or the byte after a lone CR, is read in at a time.
constexpr std::size_t kSmallReadBytes = 4096;

enum class Unreadable { closed, bad_request, header_too_large };

// `unparsed`: what the read buffer holds of the head that failed.
Unreadable classify(const error_code& ec, std::string_view unparsed) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message)
    return Unreadable::closed;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return folds_a_field(unparsed) ? Unreadable::bad_request : Unreadable::header_too_large;
  }
  if (ec.category() == make_error_code(http::error::bad_method).category())
    return Unreadable::bad_request;
  return Unreadable::closed;  // the socket itself failed
}

// "write tcp [::ffff:127.0.0.1]:1323: write: broken pipe"
std::string write_failure_text(tcp::socket& socket, const error_code& ec) {
  std::string text = "write tcp ";
  text += local_address(socket.native_handle());
  text += ": write: ";
  text += ec.category() == boost::system::system_category() ? system_error_text(ec.value())
                                                            : ec.message();
  return text;
}

Persistence persistence_of(const RequestParser& parser, const RequestLine& line) {
  if (!parser.persistent() || parser.framing_faulty()) return Persistence::close;
  return line.version == 10 ? Persistence::keep_open_announced : Persistence::keep_open;
}

ClientKey key_of(const tcp::socket& socket) {
  error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  // A peer gone already counts under no address of its own; it ends at its first read.
  return ec ? ClientKey{} : client_key_of(remote.address());
}

class Connection final : public GivesWay {
 public:
  Connection(tcp::socket& socket, ConnectionSlots& slots, const Serving& serve, HeadBudget& budget)
      : socket_(socket),
        slot_(slots, key_of(socket), socket.native_handle(), *this),
        serve_(serve),
        account_(budget),
        buffer_(account_, kHeadLimitBytes),
        line_(account_) {}

  // Serves requests one after another until the connection ends.
  net::awaitable<void> run();

  void give_way(bool at_once) override;

 private:
  net::awaitable<bool> write_answer(Persistence persistence);
  net::awaitable<void> answer_unreadable(Unreadable why);
  net::awaitable<bool> drain_body(RequestParser& parser, bool& keep);
  net::awaitable<bool> drain_chunked_body(bool& keep);
  net::awaitable<void> close();

  tcp::socket& socket_;
  ConnectionSlot slot_;
  const Serving& serve_;
  HeadAccount account_;  // what buffer_ and line_ hold
  ReadBuffer buffer_;
  RequestLine line_;
  Response response_;
  std::string head_;
  std::size_t unwritten_ = 0;  // of the answer being written
  bool writing_ = false;
};

void Connection::give_way(bool at_once) {
  error_code ignored;
  if (at_once) {  // nothing to drain and no answer to finish: the close is a FIN
    socket_.close(ignored);
  } else if (writing_) {
    // Room for the rest of the answer, so that it goes out without the client reading
    // first; the system doubles the figure for its bookkeeping.
    const int bytes = static_cast<int>(std::min<std::size_t>(unwritten_ + 8192, INT_MAX / 2));
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  } else {
    socket_.cancel(ignored);  // its read of the next head ends, then the close drains
  }
}

net::awaitable<void> Connection::run() {
  for (;;) {
    RequestParser parser(line_);  // a fresh parser for every request
    auto [ec, read] = co_await http::async_read_header(socket_, buffer_, parser, kTuple);
    while (ec && parser.resume_after(ec, buffer_)) {
      if (parser.line_end_pending()) {
        // Beast would take the CR for a method's start again: the byte after it first.
        std::tie(ec, read) =
            co_await socket_.async_read_some(buffer_.prepare(kSmallReadBytes), kTuple);
        if (ec) break;
        buffer_.commit(read);
      }
      std::tie(ec, read) = co_await http::async_read_header(socket_, buffer_, parser, kTuple);
    }
    if (slot_.taken_away()) {
      if (socket_.is_open()) co_await close();
      co_return;
    }
    if (ec) {
      co_await answer_unreadable(classify(ec, buffer_.text()));
      co_return;
    }
    // The head is done: what its buffer took beyond the allowance goes back now.
    buffer_.shrink_to(kHeadAllowanceBytes);
    if (line_.version / 10 != 1) {  // HTTP/2 prefaces and the like
      co_await answer_unreadable(Unreadable::bad_request);
      co_return;
    }
    Persistence persistence = persistence_of(parser, line_);
    bool keep = persistence != Persistence::close;
    // A faulty framing's body is not read: the connection closes after the answer.
    if (!parser.is_done() && !parser.framing_faulty() && !co_await drain_body(parser, keep)) {
      co_return;
    }
    if (!keep) persistence = Persistence::close;

    response_.reset();
    response_.head = line_.method() == "HEAD";
    slot_.handling();
    co_await serve_(Request{line_.method(), line_.target(), socket_.native_handle()}, response_);

    if (!co_await write_answer(persistence)) co_return;
    // Asked to give way while its answer was written: the answer is out now.
    if (persistence == Persistence::close || slot_.taken_away()) {
      co_await close();
      co_return;
    }
    line_.clear();
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleBufferBytes) buffer_.release();
  }
}

// Reads the rest of the body and drops it. Returns false when the connection is done
// for (its answer already sent); clears `keep` when the body is not worth reading.
net::awaitable<bool> Connection::drain_body(RequestParser& parser, bool& keep) {
  const auto length = parser.content_length();
  if (line_.expects_continue || (length && *length > kDrainLimitBytes)) {
    keep = false;
    co_return true;
  }
  if (parser.chunked()) co_return co_await drain_chunked_body(keep);
  while (!parser.is_done()) {
    if (parser.drained_bytes() > kDrainLimitBytes) {
      keep = false;
      co_return true;
    }
    auto [ec, read] = co_await http::async_read_some(socket_, buffer_, parser, kTuple);
    if (ec) {
      co_await answer_unreadable(classify(ec, {}));
      co_return false;
    }
  }
  co_return true;
}

// The chunk lines and the trailer section are read by ChunkedBody, not by Beast, whose
// reading of chunk extensions is looser than the grammar; their bytes are held in the
// read buffer, so they count like head bytes.
net::awaitable<bool> Connection::drain_chunked_body(bool& keep) {
  ChunkedBody body(kHeadLimitBytes);
  for (;;) {
    buffer_.consume(body.put(buffer_.text()));
    switch (body.state()) {
      case ChunkedBody::State::done:
        co_return true;
      case ChunkedBody::State::bad:
        co_await answer_unreadable(Unreadable::bad_request);
        co_return false;
      case ChunkedBody::State::too_large:
        co_await answer_unreadable(Unreadable::header_too_large);
        co_return false;
      case ChunkedBody::State::reading:
        break;
    }
    if (body.data_bytes() > kDrainLimitBytes) {
      keep = false;
      co_return true;
    }
    // A line held whole in the buffer may not outgrow it, like a head.
    net::mutable_buffer room;
    try {
      room = buffer_.prepare(kSmallReadBytes);
    } catch (const std::length_error&) {
    }
    if (room.size() == 0) {
      co_await answer_unreadable(Unreadable::header_too_large);
      co_return false;
    }
    auto [ec, read] = co_await socket_.async_read_some(room, kTuple);
    if (ec) {
      co_await answer_unreadable(Unreadable::closed);
      co_return false;
    }
    buffer_.commit(read);
  }
}

net::awaitable<bool> Connection::write_answer(Persistence persistence) {
  write_response_head(response_, persistence, http_date_now(), head_);
  net::const_buffer head = net::buffer(head_);
  net::const_buffer body =
      response_has_body(response_) ? net::buffer(response_.body) : net::const_buffer();
  // Written a part at a time, so that the slot knows the write still makes progress.
  // A client that has gone fails only its own write. Only an error answer's failure is
  // logged: a status answer's ends its request silently.
  slot_.writing();
  writing_ = true;
  for (;;) {
    unwritten_ = head.size() + body.size();
    auto [ec, written] =
        co_await socket_.async_write_some(std::array<net::const_buffer, 2>{head, body}, kTuple);
    if (ec) {
      writing_ = false;
      if (response_.failed_write_log != nullptr) {
        response_.failed_write_log->log(Level::error, write_failure_text(socket_, ec));
      }
      co_return false;
    }
    const std::size_t from_head = std::min(written, head.size());
    head += from_head;
    body += written - from_head;
    if (head.size() + body.size() == 0) break;
    slot_.progress();
  }
  writing_ = false;
  slot_.done();
  co_return true;
}

net::awaitable<void> Connection::answer_unreadable(Unreadable why) {
  if (why == Unreadable::closed) {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  }
  // Nothing more is read as a request: the head's memory goes back before the answer,
  // as the client may stay silent for ever.
  buffer_.release();
  line_.release();
  respond_unreadable(why == Unreadable::header_too_large ? 431 : 400, response_);
  if (co_await write_answer(Persistence::close)) co_await close();
}

net::awaitable<void> Connection::close() {
  slot_.draining();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  buffer_.release();
  line_.release();
  std::array<char, kDropChunkBytes> dropped;
  net::steady_timer quiet(socket_.get_executor());
  const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
  for (std::size_t total = 0; total < kDrainBytes;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    quiet.expires_after(std::min<std::chrono::steady_clock::duration>(kDrainQuiet, deadline - now));
    auto read_or_quiet = co_await (socket_.async_read_some(net::buffer(dropped), kTuple) ||
                                   quiet.async_wait(kTuple));
    if (read_or_quiet.index() == 1) break;  // quiet
    const auto [ec, read] = std::get<0>(read_or_quiet);
    if (ec) break;  // the client's end, or its reset
    total += read;
  }
}

}  // namespace

net::awaitable<void> serve_connection(tcp::socket& socket, ConnectionSlots& slots,
                                      const Serving& serve) {
  Connection connection(socket, slots, serve, process_head_budget());
  co_await connection.run();
}

}  // namespace yuntai::service
