// The connection loop as it runs: a client's bytes go over a socket pair to
// serve_connection, written a part at a time, each part read by the connection before
// the next is written; every request it serves is answered 200, and the client reads
// every answer until the connection ends. The framing is then held against an
// independent, whole-stream reading of the same bytes by RFC 9112: each request served
// is the next one that reading frames, none after one that ends the connection, and a
// request the reading finds malformed is answered 400 (or 431) and nothing after it is
// served.
//
// Input: byte 0 is the size of each part written (0: all at once); the rest is what the
// client sends.

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "fuzz_check.h"
#include "service/http/connection.h"
#include "service/http/head_budget.h"

namespace {

using yuntai::fuzz::check;
namespace net = boost::asio;
using net::ip::tcp;

// ---- An independent reading of the client's bytes ----

constexpr std::uint64_t kDrainLimit = 256u << 10;  // a larger body is not read

struct Framed {
  std::string method, target;
};

// The requests a strict reader frames, in order, and what follows the last of them.
struct Reading {
  std::vector<Framed> requests;
  enum class End {
    closed,     // the connection ends after the last request: nothing more is served
    malformed,  // the next request breaks the grammar: it is refused
    unknown,    // the stream ends, or holds what this reading does not judge
  } end = End::unknown;
};

bool is_tchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!is_tchar(c)) return false;
  }
  return true;
}
bool is_field_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == ' ' || c == '\t' || (u > 0x20 && u != 0x7f);
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated elements of a list field, or nullopt when one is not a token.
std::optional<std::vector<std::string_view>> token_list(std::string_view value) {
  std::vector<std::string_view> items;
  for (;;) {
    const auto comma = value.find(',');
    const std::string_view item = trim(value.substr(0, comma));
    if (!is_token(item)) return std::nullopt;
    items.push_back(item);
    if (comma == std::string_view::npos) return items;
    value.remove_prefix(comma + 1);
  }
}

// How a verdict on part of the stream comes out.
enum class Verdict { ok, malformed, unknown };

// The stream from a position on, read line by line.
class Stream {
 public:
  explicit Stream(std::string_view bytes) : bytes_(bytes) {}
  bool at_end() const { return at_ >= bytes_.size(); }
  std::string_view rest() const { return bytes_.substr(at_); }
  std::size_t position() const { return at_; }
  std::string_view from(std::size_t position) const { return bytes_.substr(position); }

  // The next line without its CRLF. `ended`: false when the stream ends first. A bare
  // CR or LF before the CRLF, or before the end, sets `bare`.
  std::string_view line(bool& ended, bool& bare) {
    const std::string_view r = rest();
    const auto end = r.find("\r\n");
    const std::string_view upto = end == std::string_view::npos ? r : r.substr(0, end);
    ended = end != std::string_view::npos;
    // A CR that ends the stream may yet be followed by its LF.
    const std::string_view judged =
        !ended && upto.ends_with('\r') ? upto.substr(0, upto.size() - 1) : upto;
    bare = judged.find_first_of("\r\n") != std::string_view::npos;
    if (!ended) return {};
    at_ += end + 2;
    return upto;
  }
  bool take(std::size_t n) {
    if (bytes_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < bytes_.size() ? bytes_[at_ + ahead] : '\0';
  }
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// chunk-ext after the size: *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted ) ] )
bool chunk_extensions(std::string_view s) {
  std::size_t i = 0;
  const auto blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  const auto token = [&] {
    const std::size_t from = i;
    while (i < s.size() && is_tchar(s[i])) ++i;
    return i > from;
  };
  for (;;) {
    blanks();
    if (i == s.size()) return true;
    if (s[i++] != ';') return false;
    blanks();
    if (!token()) return false;
    blanks();
    if (i == s.size() || s[i] != '=') continue;
    ++i;
    blanks();
    if (token()) continue;
    if (i == s.size() || s[i] != '"') return false;
    for (++i;; ++i) {
      if (i == s.size()) return false;
      const auto u = static_cast<unsigned char>(s[i]);
      if (s[i] == '"') break;
      if (s[i] == '\\') {
        if (++i == s.size()) return false;
        const auto v = static_cast<unsigned char>(s[i]);
        if (!(v == '\t' || v == ' ' || (v > 0x20 && v != 0x7f))) return false;
      } else if (!(u == '\t' || u == ' ' || (u > 0x20 && u != 0x7f))) {
        return false;
      }
    }
    ++i;
  }
}

Verdict chunked_body(Stream& in) {
  for (;;) {
    bool ended = false, bare = false;
    const std::string_view size_line = in.line(ended, bare);
    if (bare) return Verdict::malformed;
    if (!ended) return Verdict::unknown;
    std::size_t digits = 0;
    std::uint64_t size = 0;
    for (; digits < size_line.size(); ++digits) {
      const char c = lower(size_line[digits]);
      const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (v < 0) break;
      if (size >> 60 != 0) return Verdict::malformed;
      size = size * 16 + static_cast<unsigned>(v);
    }
    if (digits == 0 || !chunk_extensions(size_line.substr(digits))) return Verdict::malformed;
    if (size == 0) break;
    if (in.left() < size) return Verdict::unknown;
    in.take(size);
    if (in.left() < 2)
      return in.left() == 0 || in.peek() == '\r' ? Verdict::unknown : Verdict::malformed;
    if (in.peek() != '\r' || in.peek(1) != '\n') return Verdict::malformed;
    in.take(2);
  }
  for (;;) {  // the trailer section
    bool ended = false, bare = false;
    const std::string_view field = in.line(ended, bare);
    if (bare) return Verdict::malformed;
    if (!ended) return Verdict::unknown;
    if (field.empty()) return Verdict::ok;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon)))
      return Verdict::malformed;
    for (const char c : field.substr(colon + 1)) {
      if (!is_field_byte(c)) return Verdict::malformed;
    }
  }
}

// What a head says of the body's framing.
struct Framing {
  bool http10;
  std::size_t transfer_fields;
  std::vector<std::string_view> transfer_coding;  // of the one Transfer-Encoding field
  std::size_t content_lengths;
  std::string_view length_text;  // of the last Content-Length field
  bool expects_continue;
};

enum class Body {
  read,         // read whole: the next request follows
  then_closed,  // the request is answered, its body unread, and the connection closed
  malformed,
  unknown,
};

Body read_body(Stream& in, const Framing& f) {
  if (f.transfer_fields != 0) {
    if (f.http10) return Body::then_closed;  // framed faulty
    if (f.content_lengths != 0) return Body::malformed;
    if (f.transfer_fields != 1 || f.transfer_coding.empty()) return Body::unknown;
    std::size_t chunked = 0;
    for (const std::string_view coding : f.transfer_coding) chunked += same_text(coding, "chunked");
    if (!same_text(f.transfer_coding.back(), "chunked")) return Body::malformed;
    if (chunked != 1) return Body::unknown;
    if (f.expects_continue) return Body::then_closed;
    switch (chunked_body(in)) {
      case Verdict::ok:
        return Body::read;
      case Verdict::malformed:
        return Body::malformed;
      case Verdict::unknown:
        return Body::unknown;
    }
  }
  if (f.content_lengths == 0) return Body::read;
  if (f.content_lengths != 1 || f.length_text.empty() || f.length_text.size() > 18)
    return Body::unknown;
  std::uint64_t length = 0;
  for (const char c : f.length_text) {
    if (c < '0' || c > '9') return Body::malformed;
    length = length * 10 + static_cast<unsigned>(c - '0');
  }
  if (length > kDrainLimit || (length != 0 && f.expects_continue)) return Body::then_closed;
  return in.take(length) ? Body::read : Body::unknown;
}

Reading read_requests(std::string_view bytes) {
  Reading reading;
  using End = Reading::End;
  Stream in(bytes);
  for (;;) {
    // Empty lines first; a CR stands only before LF.
    for (;;) {
      if (in.peek() == '\n' && !in.at_end()) {
        in.take(1);
      } else if (in.peek() == '\r' && in.left() >= 1) {
        if (in.left() == 1) return reading;  // its LF may never come
        if (in.peek(1) != '\n') {
          reading.end = End::malformed;
          return reading;
        }
        in.take(2);
      } else {
        break;
      }
    }
    if (in.at_end()) return reading;
    const std::size_t request_start = in.position();
    bool ended = false, bare = false;
    const std::string_view line = in.line(ended, bare);
    if (!ended || bare) return reading;
    // method SP target SP HTTP/1.d, the target of visible bytes.
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return reading;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method) || target.empty()) return reading;
    for (const char c : target) {
      const auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7f) return reading;
    }
    if (version.size() != 8 || !version.starts_with("HTTP/1.") || version[7] < '0' ||
        version[7] > '9') {
      return reading;
    }
    const bool http10 = version[7] == '0';

    std::vector<std::string_view> connection, transfer_coding;
    std::size_t content_lengths = 0, transfer_fields = 0;
    std::string_view length_text;
    bool expects_continue = false;
    for (;;) {
      const std::string_view field = in.line(ended, bare);
      if (!ended || bare) return reading;
      if (field.empty()) break;
      if (field.front() == ' ' || field.front() == '\t') {  // obs-fold, or a blank first
        // Judged once the head has ended: a parser may wait for its end before it
        // reads on.
        if (in.from(request_start).find("\r\n\r\n") != std::string_view::npos) {
          reading.end = End::malformed;
        }
        return reading;
      }
      const auto colon = field.find(':');
      if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) return reading;
      const std::string_view name = field.substr(0, colon);
      const std::string_view value = trim(field.substr(colon + 1));
      for (const char c : value) {
        if (!is_field_byte(c)) return reading;
      }
      if (same_text(name, "connection")) {
        const auto items = token_list(value);
        if (!items) return reading;
        connection.insert(connection.end(), items->begin(), items->end());
      } else if (same_text(name, "transfer-encoding")) {
        ++transfer_fields;
        const auto items = token_list(value);
        if (!items) return reading;
        transfer_coding = *items;
      } else if (same_text(name, "content-length")) {
        ++content_lengths;
        length_text = value;
      } else if (same_text(name, "expect")) {
        if (same_text(value, "100-continue")) expects_continue = true;
      }
    }

    bool close = false, keep_alive = false;
    for (const std::string_view option : connection) {
      if (same_text(option, "close")) close = true;
      if (same_text(option, "keep-alive")) keep_alive = true;
    }
    const Framing framing{http10,          transfer_fields, transfer_coding,
                          content_lengths, length_text,     expects_continue};
    const Body body = read_body(in, framing);
    if (body == Body::malformed) reading.end = End::malformed;
    if (body == Body::malformed || body == Body::unknown) return reading;
    reading.requests.push_back({std::string(method), std::string(target)});
    if (body == Body::then_closed || close || (http10 && !keep_alive)) {
      reading.end = End::closed;
      return reading;
    }
  }
}

// ---- The connection, over a socket pair ----

// The answers in what the client read: their statuses, or nullopt when they do not
// parse. A HEAD request's answer has no body.
std::optional<std::vector<unsigned>> read_answers(std::string_view bytes,
                                                  const std::vector<Framed>& served) {
  std::vector<unsigned> statuses;
  while (!bytes.empty()) {
    const auto head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos || !bytes.starts_with("HTTP/1.1 ") ||
        bytes.size() < 12) {
      return std::nullopt;
    }
    const std::string_view head = bytes.substr(0, head_end + 2);
    const unsigned status =
        static_cast<unsigned>((head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0'));
    std::size_t length = 0;
    const auto field = head.find("\r\nContent-Length: ");
    if (field != std::string_view::npos) {
      for (std::size_t i = field + 18; i < head.size() && head[i] != '\r'; ++i)
        length = length * 10 + static_cast<std::size_t>(head[i] - '0');
    }
    const bool to_head =
        statuses.size() < served.size() && served[statuses.size()].method == "HEAD";
    if (to_head && status == 200) length = 0;
    bytes.remove_prefix(head_end + 4);
    if (bytes.size() < length) return std::nullopt;
    bytes.remove_prefix(length);
    statuses.push_back(status);
  }
  return statuses;
}

struct Run {
  std::vector<Framed> served;
  std::string answers;
};

// Writes `bytes` in parts of `part` bytes, each once the connection has read the one
// before, then ends its sending; reads everything the connection sends until it ends.
Run run_connection(std::string_view bytes, std::size_t part) {
  Run run;
  net::io_context io{1};
  int pair[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "a socket pair");
  tcp::socket server(io);
  server.assign(tcp::v4(), pair[0]);
  net::local::stream_protocol::socket client(io);
  client.assign(net::local::stream_protocol(), pair[1]);
  yuntai::service::ConnectionSlots slots(io, 1);
  bool serving = true;

  const yuntai::service::Serving serve =
      [&](const yuntai::service::Request& request,
          yuntai::service::Response& response) -> net::awaitable<void> {
    run.served.push_back({std::string(request.method), std::string(request.target)});
    response.status = 200;
    response.content_type = yuntai::service::kTextType;
    response.body = "ok\n";
    co_return;
  };
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        co_await yuntai::service::serve_connection(server, slots, serve);
        serving = false;
        boost::system::error_code ignored;
        server.close(ignored);
      },
      net::detached);
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        boost::system::error_code ec;
        for (std::size_t at = 0; at < bytes.size() && !ec;) {
          const std::size_t n = part == 0 ? bytes.size() : std::min(part, bytes.size() - at);
          co_await net::async_write(client, net::buffer(bytes.data() + at, n),
                                    net::redirect_error(net::use_awaitable, ec));
          at += n;
          // Until the connection has read this part, or has ended.
          for (int spins = 0; spins < 10'000 && serving; ++spins) {
            int unread = 0;
            if (::ioctl(pair[0], FIONREAD, &unread) != 0 || unread == 0) break;
            co_await net::post(io, net::use_awaitable);
          }
        }
        client.shutdown(net::socket_base::shutdown_send, ec);
        char chunk[4096];
        for (;;) {
          const std::size_t n = co_await client.async_read_some(
              net::buffer(chunk), net::redirect_error(net::use_awaitable, ec));
          if (ec) break;
          run.answers.append(chunk, n);
        }
      },
      net::detached);
  io.run();
  return run;
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Run run = run_connection(bytes, data[0]);
  check(yuntai::service::process_head_budget().available() == yuntai::service::kHeadBudgetBytes,
        "every charged byte goes back to the budget");

  const auto statuses = read_answers(run.answers, run.served);
  check(statuses.has_value(), "the answers are whole HTTP/1.1 answers");
  const std::size_t served = run.served.size();
  check(statuses->size() == served || statuses->size() == served + 1,
        "one answer for each request served, and at most one refusal");
  for (std::size_t i = 0; i < served; ++i)
    check((*statuses)[i] == 200, "a served request's answer");
  const bool refused = statuses->size() == served + 1;
  if (refused) check(statuses->back() == 400 || statuses->back() == 431, "a refusal is 400 or 431");

  const Reading reading = read_requests(bytes);
  using End = Reading::End;
  const std::size_t framed = reading.requests.size();
  for (std::size_t i = 0; i < std::min(served, framed); ++i) {
    check(run.served[i].method == reading.requests[i].method &&
              run.served[i].target == reading.requests[i].target,
          "each request served is the next one the grammar frames");
  }
  if (reading.end != End::unknown) {
    check(served <= framed,
          "nothing is served after a request that ends the connection or "
          "one the grammar refuses");
  }
  if (served == framed && reading.end == End::malformed) {
    check(refused, "a request the grammar refuses is answered 400");
  }
  if (served == framed && reading.end == End::closed) {
    check(!refused, "nothing is answered after a request that ends the connection");
  }
  return 0;
}
