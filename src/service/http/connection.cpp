#include "service/http/connection.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "common/system_error_text.h"
#include "service/http/chunked_body.h"
#include "service/http/request_parser.h"
#include "service/http/response.h"

namespace yuntai::service {

// ---- The connection ----

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;
using net::ip::tcp;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// A body up to this size is read and thrown away to keep the connection; a larger one
// ends the connection after the answer.
constexpr std::uint64_t kDrainLimitBytes = 256u << 10;
// Buffers larger than this are given back once a request is done, so that an idle
// connection holds little memory after a big header or body.
constexpr std::size_t kIdleBufferBytes = 4096;
// What a closing connection reads at a time while it drops the client's last bytes:
// small, as a silent client may keep it waiting for ever.
constexpr std::size_t kDropChunkBytes = 1024;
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

class Connection {
 public:
  Connection(tcp::socket& socket, ConnectionSlot& slot, const Serving& serve, HeadBudget& budget)
      : socket_(socket),
        slot_(slot),
        serve_(serve),
        account_(budget),
        buffer_(account_, kHeadLimitBytes),
        line_(account_) {}

  // Serves requests one after another until the connection ends.
  net::awaitable<void> run();

 private:
  net::awaitable<bool> write_answer(Persistence persistence);
  net::awaitable<void> answer_unreadable(Unreadable why);
  net::awaitable<bool> drain_body(RequestParser& parser, bool& keep);
  net::awaitable<bool> drain_chunked_body(bool& keep);
  net::awaitable<void> close();

  tcp::socket& socket_;
  ConnectionSlot& slot_;
  const Serving& serve_;
  HeadAccount account_;  // what buffer_ and line_ hold
  ReadBuffer buffer_;
  RequestLine line_;
  Response response_;
  std::string head_;
};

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
    // Asked to make room while its answer was stalled: the answer is out now.
    if (persistence == Persistence::close || slot_.closing()) {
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
  for (;;) {
    auto [ec, written] =
        co_await socket_.async_write_some(std::array<net::const_buffer, 2>{head, body}, kTuple);
    if (ec) {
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

// Ends the sending side, then reads and drops what the client still sends (up to the
// drain limit), so that unread input does not reset the connection before the client
// has read the answer.
net::awaitable<void> Connection::close() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  buffer_.consume(buffer_.size());
  buffer_.shrink_to(kDropChunkBytes);
  line_.release();
  std::uint64_t dropped = 0;
  while (dropped <= kDrainLimitBytes) {
    auto [ec, read] = co_await socket_.async_read_some(buffer_.prepare(kDropChunkBytes), kTuple);
    if (ec) break;
    dropped += read;
  }
}

}  // namespace

net::awaitable<void> serve_connection(tcp::socket& socket, ConnectionSlot& slot,
                                      const Serving& serve) {
  Connection connection(socket, slot, serve, process_head_budget());
  co_await connection.run();
}

}  // namespace yuntai::service
