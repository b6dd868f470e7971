#include "service/http/request_parser.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include <boost/asio/buffer.hpp>

namespace yuntai::service {

// ---- The request target ----

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares the form-decoded `encoded` ("+" is a blank, %hh a byte) with `plain`,
// without building the decoded text. A malformed escape never matches.
bool decoded_equals(std::string_view encoded, std::string_view plain) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i, ++at) {
    char c = encoded[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      if (i + 2 >= encoded.size()) return false;
      const int high = hex_value(encoded[i + 1]);
      const int low = hex_value(encoded[i + 2]);
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (at >= plain.size() || plain[at] != c) return false;
  }
  return at == plain.size();
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The scheme of an absolute-form target (RFC 3986: a letter, then letters, digits,
// "+", "-" or ".", then ":"), empty for any other form.
std::string_view scheme_of(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == 0 || colon == std::string_view::npos) return {};
  const std::string_view scheme = target.substr(0, colon);
  const char first = scheme.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return {};
  for (const char c : scheme) {
    if (!is_scheme_char(c)) return {};
  }
  return scheme;
}

// Schemes are case-insensitive.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

std::string_view strip_fragment(std::string_view target) {
  return target.substr(0, target.find('#'));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_sub_delim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// reg-name = *( unreserved / pct-encoded / sub-delims ). Covers IPv4 addresses too,
// which are made of digits and dots alone.
bool is_reg_name(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) {
        return false;
      }
      i += 2;
    } else if (!is_unreserved(text[i]) && !is_sub_delim(text[i])) {
      return false;
    }
  }
  return true;
}

// IPv6address, in the text form inet_pton(3) reads, which is the URI grammar's: eight
// pieces, or fewer around one "::", the last two perhaps an IPv4 address.
bool is_ipv6_address(std::string_view text) {
  char copy[INET6_ADDRSTRLEN];  // the longest such text and its NUL
  if (text.size() >= sizeof copy) return false;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  in6_addr address;
  return ::inet_pton(AF_INET6, copy, &address) == 1;
}

// IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool is_ipv_future(std::string_view text) {
  if (text.size() < 4 || (text.front() != 'v' && text.front() != 'V')) return false;
  const auto dot = text.find('.');
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == text.size()) return false;
  for (const char c : text.substr(1, dot - 1)) {
    if (hex_value(c) < 0) return false;
  }
  for (const char c : text.substr(dot + 1)) {
    if (!is_unreserved(c) && !is_sub_delim(c) && c != ':') return false;
  }
  return true;
}

}  // namespace

bool target_is_acceptable(std::string_view method, std::string_view target) {
  if (target.find('#') != std::string_view::npos) return false;
  if (method == "CONNECT") return true;
  const std::string_view scheme = scheme_of(target);
  return scheme.empty() || equals_lower(scheme, "http") || equals_lower(scheme, "https");
}

std::string_view target_path(std::string_view target) {
  target = strip_fragment(target);
  std::string_view path = target.substr(0, target.find('?'));
  if (!path.empty() && path.front() != '/') {
    const auto scheme_end = path.find("://");
    if (scheme_end == std::string_view::npos) return path;
    const auto path_start = path.find('/', scheme_end + 3);
    return path_start == std::string_view::npos ? std::string_view("/") : path.substr(path_start);
  }
  return path;
}

bool host_is_acceptable(std::string_view host) {
  std::string_view port_part;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = host.substr(1, close - 1);
    if (!is_ipv6_address(literal) && !is_ipv_future(literal)) return false;
    port_part = host.substr(close + 1);
  } else {
    const auto colon = host.find(':');
    if (!is_reg_name(host.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port_part = host.substr(colon);
  }
  return port_part.empty() || (port_part.front() == ':' && is_digits(port_part.substr(1)));
}

bool query_has(std::string_view target, std::string_view name) {
  target = strip_fragment(target);
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return false;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::string_view key = pair.substr(0, pair.find('='));
    if (decoded_equals(key, name)) return true;
  }
  return false;
}

// ---- The parser ----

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
