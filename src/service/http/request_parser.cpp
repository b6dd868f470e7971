#include "service/http/request_parser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "service/http/request_target.h"

namespace yuntai::service {
namespace {

namespace http = boost::beast::http;

// A method and a target of a status request fit in the first storage of a connection.
constexpr std::size_t kFirstLineBytes = 128;
// "HTTP/1.x" and the blanks and line end around it: the request line beyond its method
// and target, since the parser takes exactly one blank between the parts.
constexpr std::size_t kLineFrameBytes = 1 + 1 + 8 + 2;
// The line end that closes the head.
constexpr std::size_t kBlankLineBytes = 2;
// What resume_after puts in before the rest of a head: a request line as the parser
// takes it, whose method and target stand for nothing.
constexpr std::string_view kResumedLine = "GET / HTTP/1.0\r\n";

// The length of the field line that begins with `name`, its line end included. Beast
// hands a field on only once it has seen the line's end and the byte after it, which
// tells whether the value goes on, folded, on the next line; so every byte read here
// lies in what it was handed. It takes a CR only before LF.
std::size_t field_line_bytes(boost::beast::string_view name) {
  const char* at = name.data() + name.size();
  for (;;) {
    while (*at != '\r') ++at;
    at += 2;
    if (*at != ' ' && *at != '\t') return static_cast<std::size_t>(at - name.data());
  }
}

}  // namespace

bool RequestLine::assign(std::string_view method, std::string_view target) {
  const std::size_t needed = method.size() + target.size();
  if (needed > capacity_) {
    const std::size_t grown = std::max(needed, kFirstLineBytes);
    release();
    if (!account_.resize(0, grown)) return false;
    try {
      text_ = allocate_head_bytes(grown);
    } catch (const std::bad_alloc&) {
      [[maybe_unused]] const bool undone = account_.resize(grown, 0);
      throw;
    }
    capacity_ = grown;
  }
  if (!method.empty()) std::memcpy(text_, method.data(), method.size());
  if (!target.empty()) std::memcpy(text_ + method.size(), target.data(), target.size());
  method_size_ = method.size();
  target_size_ = target.size();
  return true;
}

void RequestLine::clear() {
  if (capacity_ > kKeptBytes) release();
  method_size_ = target_size_ = 0;
  version = 0;
  expects_continue = false;
}

void RequestLine::release() {
  [[maybe_unused]] const bool lowered = account_.resize(capacity_, 0);
  free_head_bytes(text_, capacity_);
  text_ = nullptr;
  capacity_ = method_size_ = target_size_ = 0;
}

RequestParser::RequestParser(RequestLine& line, std::size_t head_limit)
    : RequestParser(line, head_limit, Blank{}) {
  line_.clear();
}

RequestParser::RequestParser(RequestLine& line, std::size_t head_limit, Blank)
    : line_(line), head_limit_(head_limit) {
  header_limit(static_cast<std::uint32_t>(head_limit));
  body_limit(boost::none);
}

void RequestParser::limit_fields() {
  header_limit(static_cast<std::uint32_t>(head_limit_ - std::min(head_bytes_, head_limit_)));
}

bool RequestParser::resume_after(const ErrorCode& ec) {
  const bool conflict = (ec == http::error::bad_transfer_encoding && content_length_) ||
                        (ec == http::error::bad_content_length && chunked());
  if (!conflict || line_.version != 10) return false;
  // Beast stopped at the second of the two fields, before taking it: a parser in its
  // first state, put past a request line of its own, reads on from that field with
  // neither framing field seen. What this parser has counted and seen stays.
  basic_parser::operator=(RequestParser(line_, head_limit_, Blank{}));
  resuming_ = true;
  ErrorCode put_ec;
  put(boost::asio::buffer(kResumedLine), put_ec);
  resuming_ = false;
  return put_ec == http::error::need_more;
}

void RequestParser::on_request_impl(http::verb, StringView method, StringView target, int version,
                                    ErrorCode& ec) {
  if (resuming_) {
    limit_fields();
    return;
  }
  const std::string_view method_text(method.data(), method.size());
  const std::string_view target_text(target.data(), target.size());
  if (!target_is_acceptable(method_text, target_text)) {
    ec = http::error::bad_target;
    return;
  }
  if (!line_.assign(method_text, target_text)) {
    ec = http::error::header_limit;
    return;
  }
  line_.version = version;
  // The parser took the line within the limit, so the fields' share cannot wrap.
  head_bytes_ = method.size() + target.size() + kLineFrameBytes;
  limit_fields();
}

// Beast applies its header limit to what one parse is handed, from where that parse
// starts. A parse that stops inside the fields (the first of a request, or one after
// a read that ended just behind a field line) has taken the whole lines before, and
// the next starts after them: those lines would fall outside the limit. Each line is
// counted here instead, so every head that ends is held to the limit however the reads
// split it. A head that has not ended is refused by Beast's own check on the part still
// unparsed, which comes late by the lines parsed early; what the head holds in memory
// stays within the read buffer's size all the same.
void RequestParser::on_field_impl(Field name, StringView name_text, StringView value,
                                  ErrorCode& ec) {
  // A trailer, after a chunked body, is no part of the head, and may not stand for
  // anything that answering needs (RFC 9110, section 6.5.1): it is dropped with the body.
  if (is_header_done()) return;
  head_bytes_ += field_line_bytes(name_text);
  if (head_bytes_ + kBlankLineBytes > head_limit_) {
    ec = http::error::header_limit;
    return;
  }
  switch (name) {
    case Field::expect:
      if (boost::beast::iequals(value, "100-continue")) line_.expects_continue = true;
      break;
    case Field::transfer_encoding:
      transfer_coded_ = true;
      break;
    case Field::content_length:
      content_length_ = true;
      break;
    case Field::host:
      // Two Host fields, or one that is not one authority, leave the request's
      // authority unknown.
      if (has_host_ || !host_is_acceptable(std::string_view(value.data(), value.size()))) {
        ec = http::error::bad_value;
      }
      has_host_ = true;
      break;
    default:
      break;
  }
}

// An HTTP/1.1 request names its authority in Host, if only as an empty one. A transfer
// coding that does not end in chunked leaves the body's length unknown; read as
// bodiless, the body would pass for the next request on the connection. An HTTP/1.0
// request's framing is faulty with any coding, and its connection is closed after the
// answer instead.
void RequestParser::on_header_impl(ErrorCode& ec) {
  head_bytes_ += kBlankLineBytes;
  if (line_.version == 11 && !has_host_) {
    ec = http::error::bad_value;
  } else if (transfer_coded_ && !chunked() && line_.version != 10) {
    ec = http::error::bad_transfer_encoding;
  }
}

}  // namespace yuntai::service
