#pragma once
// The request parser: the HTTP parser of one request, and the reading of its request
// target.
//
// The parser keeps only what answering needs (method, target, version, whether the
// client waits for "100 Continue") in a request line owned by the connection, so a
// request costs no allocation once it has grown, and a header field of any length up
// to the header limit is no trouble. The body is counted and dropped as it arrives.
// Refuses by itself what RFC 9112 answers 400: a target with a fragment or of a scheme
// other than http(s), an HTTP/1.1 request without Host, two Host fields or one that is
// not one authority, a transfer coding that leaves an HTTP/1.1 body's length unknown.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "service/http/head_budget.h"

namespace yuntai::service {

// ---- The request target ----
// Whether the HTTP layer takes its form at all, and whether a Host value names one
// authority. Its path and query, which handlers read, are in request_target.h.

// False for a target that RFC 9112 has refused with 400: one that carries a "#"
// fragment, which clients never send, or an absolute-form target ("scheme:...") whose
// scheme is neither http nor https. CONNECT's authority-form ("host:port") is not
// absolute-form and passes.
bool target_is_acceptable(std::string_view method, std::string_view target);

// Whether `host` is one authority as RFC 9112 has Host carry it: uri-host [ ":" port ]
// after RFC 3986, the host a registered name (which may be empty), an IPv4 address or
// an IP literal in brackets, the port digits only. "a b", "a, b", "a:x" and "u@a" are
// not.
bool host_is_acceptable(std::string_view host);

// Whether a head, as far as it came, folds a field value onto a further line
// (obs-fold): a line end followed by a blank or a tab, before the blank line that ends
// the head. Beast unfolds a value into 4 KiB of its own and reports a longer one as
// over the header limit, before the parser sees the field; such a head is refused as
// folded, like one whose fold is shorter, not as too large.
bool folds_a_field(std::string_view head);

// ---- The parser ----

// The request header limit: 1 MiB plus 4 KiB of read slack for the whole head, from
// the first byte of the request line to the end of the blank line; larger gets 431.
inline constexpr std::size_t kHeadLimitBytes = (std::size_t{1} << 20) + 4096;

// The method and target of the request being read, a copy in storage charged to the
// connection's head account; reused by every request of a connection.
class RequestLine {
 public:
  explicit RequestLine(HeadAccount& account) : account_(account) {}
  ~RequestLine() { release(); }
  RequestLine(const RequestLine&) = delete;
  RequestLine& operator=(const RequestLine&) = delete;

  // Copies the method and the target. False, and the line empty, when the account
  // refuses the room for them.
  [[nodiscard]] bool assign(std::string_view method, std::string_view target);
  // Empties the line for the next request; storage up to kKeptBytes stays for reuse.
  void clear();
  // Empties the line and gives back all storage.
  void release();

  std::string_view method() const { return {text_, method_size_}; }
  std::string_view target() const {
    return {text_ == nullptr ? nullptr : text_ + method_size_, target_size_};
  }
  std::size_t capacity() const { return capacity_; }

  int version = 0;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool expects_continue = false;

  // A line this long or shorter keeps its storage between requests; a longer one's is
  // given back, so an idle connection holds little after a huge request line.
  static constexpr std::size_t kKeptBytes = 4096;

 private:
  HeadAccount& account_;
  char* text_ = nullptr;  // the method, then the target, from allocate_head_bytes
  std::size_t capacity_ = 0;
  std::size_t method_size_ = 0;
  std::size_t target_size_ = 0;
};

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // Empties `line` and reads the next request into it; the head may hold up to
  // `head_limit` bytes. The body has no limit: it is counted and dropped as it comes.
  explicit RequestParser(RequestLine& line, std::size_t head_limit = kHeadLimitBytes);

  std::uint64_t drained_bytes() const { return drained_bytes_; }

  // Whether the connection stays open after this request, once the head is done: as
  // Beast reads it, except that "close" in Connection wins in any position for HTTP/1.0
  // as for HTTP/1.1 (RFC 9112, section 9.6), which Beast heeds for HTTP/1.1 alone.
  bool persistent() const { return keep_alive() && !close_asked_; }

  // The bytes of the head taken so far: the empty lines before it, the request line
  // and every whole field line, and the blank line once the head is done.
  std::size_t head_bytes() const { return head_bytes_; }

  // An HTTP/1.0 request with Transfer-Encoding: RFC 9112 holds its framing faulty, so
  // its body is not read; it is answered and the connection closed.
  bool framing_faulty() const { return transfer_coded_ && line_.version == 10; }

  // Whether reading the head goes on after `ec`, a refusal of Beast's, from the same
  // `buffer`; false, and nothing else changed, for any other failure than these three:
  // - Empty lines before the request line, which Beast takes for the start of a method:
  //   a server ignores them (RFC 9112, section 2.2), as a client may send one after a
  //   body. They are dropped from `buffer` and the parser reads the head afresh. Their
  //   bytes count toward the head limit; past it, `ec` becomes the limit's refusal. A
  //   CR that is all `buffer` holds stays, and line_end_pending() tells the reader to
  //   read the next byte before the parser sees it again: an LF makes an empty line of
  //   it, anything else leaves it a byte no request line starts with (400), however the
  //   reads split the two.
  // - A head that holds both Transfer-Encoding and Content-Length. For HTTP/1.1 the
  //   refusal stands, as RFC 9112 allows; an HTTP/1.0 request's framing is faulty
  //   either way, and it is answered like any other so framed. The parser is made ready
  //   to read on from the field Beast stopped at.
  // - A request line of HTTP/1.2 to HTTP/1.9, which Beast refuses as it takes only 1.0
  //   and 1.1: a later HTTP/1 minor version is served as HTTP/1.1 (RFC 9112, section
  //   2.3). Its version is set to 1.1 in `buffer`, where the line is still whole, and
  //   the parser reads the head afresh.
  bool resume_after(boost::beast::error_code& ec, ReadBuffer& buffer);
  bool line_end_pending() const { return line_end_pending_; }

 private:
  using ErrorCode = boost::beast::error_code;
  using StringView = boost::beast::string_view;
  using Field = boost::beast::http::field;

  void on_request_impl(boost::beast::http::verb, StringView method, StringView target, int version,
                       ErrorCode& ec) override;
  void on_response_impl(int, StringView, int, ErrorCode&) override {}
  void on_field_impl(Field name, StringView name_text, StringView value, ErrorCode& ec) override;
  void on_header_impl(ErrorCode& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, ErrorCode&) override {}
  std::size_t on_body_impl(StringView body, ErrorCode&) override {
    drained_bytes_ += body.size();
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, StringView, ErrorCode&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, StringView body, ErrorCode&) override {
    drained_bytes_ += body.size();
    return body.size();
  }
  void on_finish_impl(ErrorCode&) override {}

  // A parser in Beast's first state, for resume_after to take that state from; the
  // line is left as it is.
  struct Blank {};
  RequestParser(RequestLine& line, std::size_t head_limit, Blank);
  // Lets the fields take what the head has left of the limit.
  void limit_fields();

  RequestLine& line_;
  const std::size_t head_limit_;
  std::uint64_t drained_bytes_ = 0;
  std::size_t head_bytes_ = 0;
  bool resuming_ = false;          // the request line resume_after puts in is not the client's
  bool line_end_pending_ = false;  // the buffer holds a CR alone
  bool close_asked_ = false;
  bool transfer_coded_ = false;
  bool content_length_ = false;
  bool has_host_ = false;
};

}  // namespace yuntai::service
