#include "service/http/request_parser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "service/http/request_target.h"

namespace yuntai::service {
namespace {

namespace http = boost::beast::http;

// A method and a target of a status request fit in the first storage of a connection.
constexpr std::size_t kFirstLineBytes = 128;
// "HTTP/1.x" and the blanks and line end around it: the request line beyond its method
// and target, since the parser takes exactly one blank between the parts.
constexpr std::size_t kLineFrameBytes = 1 + 1 + 8 + 2;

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
    : line_(line), head_limit_(head_limit) {
  line_.clear();
  header_limit(static_cast<std::uint32_t>(head_limit));
}

void RequestParser::on_request_impl(http::verb, StringView method, StringView target, int version,
                                    ErrorCode& ec) {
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
  // The limit is for the whole head: what the fields may take is what the request
  // line has left. The parser took the line within the limit, so this cannot wrap.
  const std::size_t line_bytes = method.size() + target.size() + kLineFrameBytes;
  header_limit(static_cast<std::uint32_t>(head_limit_ - std::min(line_bytes, head_limit_)));
}

void RequestParser::on_field_impl(Field name, StringView, StringView value, ErrorCode& ec) {
  if (name == Field::expect && boost::beast::iequals(value, "100-continue")) {
    line_.expects_continue = true;
  }
  if (name == Field::transfer_encoding) transfer_coded_ = true;
  if (name == Field::host) {
    // Two Host fields leave the request's authority unknown.
    if (has_host_) ec = http::error::bad_value;
    has_host_ = true;
  }
}

// A transfer coding that does not end in chunked leaves the body's length unknown;
// read as bodiless, the body would pass for the next request on the connection. An
// HTTP/1.0 request's framing is faulty with any coding, and its connection is closed
// after the answer instead.
void RequestParser::on_header_impl(ErrorCode& ec) {
  if (transfer_coded_ && !chunked() && line_.version != 10) {
    ec = http::error::bad_transfer_encoding;
  }
}

}  // namespace yuntai::service
