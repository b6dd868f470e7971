#pragma once
// The HTTP parser of one request. Keeps only what answering needs (method, target,
// version, whether the client waits for "100 Continue") in strings owned by the
// connection, so a request costs no allocation once they have grown, and a header
// field of any length up to the header limit is no trouble. The body is counted and
// dropped as it arrives.

#include <cstdint>
#include <string>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace yuntai::service {

// Reused by every request of a connection.
struct RequestLine {
  std::string method;
  std::string target;
  int version = 0;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool expects_continue = false;
};

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(RequestLine& line) : line_(line) {
    line_.method.clear();
    line_.target.clear();
    line_.version = 0;
    line_.expects_continue = false;
  }

  std::uint64_t drained_bytes() const { return drained_bytes_; }

 private:
  using ErrorCode = boost::beast::error_code;
  using StringView = boost::beast::string_view;
  using Field = boost::beast::http::field;

  void on_request_impl(boost::beast::http::verb, StringView method, StringView target, int version,
                       ErrorCode&) override {
    line_.method.assign(method.data(), method.size());
    line_.target.assign(target.data(), target.size());
    line_.version = version;
  }
  void on_response_impl(int, StringView, int, ErrorCode&) override {}
  void on_field_impl(Field name, StringView, StringView value, ErrorCode&) override {
    if (name == Field::expect && boost::beast::iequals(value, "100-continue")) {
      line_.expects_continue = true;
    }
    if (name == Field::transfer_encoding) transfer_coded_ = true;
  }
  // A transfer coding that does not end in chunked leaves the body's length unknown;
  // read as bodiless, the body would pass for the next request on the connection.
  void on_header_impl(ErrorCode& ec) override {
    if (transfer_coded_ && !chunked()) ec = boost::beast::http::error::bad_transfer_encoding;
  }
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

  RequestLine& line_;
  std::uint64_t drained_bytes_ = 0;
  bool transfer_coded_ = false;
};

}  // namespace yuntai::service
