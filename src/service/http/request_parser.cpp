#include "service/http/request_parser.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "common/text.h"

namespace yuntai::service {

// ---- The request target ----

namespace {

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
  if (scheme.empty()) return true;
  if (!equals_lower(scheme, "http") && !equals_lower(scheme, "https")) return false;
  // An http(s) URI names its host after "//"; one without, or with an empty host, is
  // invalid (RFC 9110, section 4.2.1).
  const std::string_view rest = target.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return false;
  const std::string_view authority = rest.substr(2, rest.find_first_of("/?", 2) - 2);
  return !authority.empty() && authority.front() != ':' && host_is_acceptable(authority);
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

bool folds_a_field(std::string_view head) {
  for (std::size_t end = head.find('\n'); end != std::string_view::npos && end + 1 < head.size();
       end = head.find('\n', end + 1)) {
    const char next = head[end + 1];
    if (next == ' ' || next == '\t') return true;
    if (next == '\n' || (next == '\r' && end + 2 < head.size() && head[end + 2] == '\n')) break;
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

// The length of the field line that begins with `name`, its line end included, and
// whether its value was folded onto further lines. Beast hands a field on only once it
// has seen the line's end and the byte after it, which tells whether the value goes
// on, folded, on the next line; so every byte read here lies in what it was handed. It
// takes a CR only before LF.
struct FieldLine {
  std::size_t bytes;
  bool folded;
};
FieldLine field_line(boost::beast::string_view name) {
  const char* at = name.data() + name.size();
  for (bool folded = false;; folded = true) {
    while (*at != '\r') ++at;
    at += 2;
    if (*at != ' ' && *at != '\t') return {static_cast<std::size_t>(at - name.data()), folded};
  }
}

// Drops the empty lines (CRLF, or a bare LF) at the start of `buffer`; returns how
// many bytes it dropped. A CR that is all the buffer holds stays: whether it is an
// empty line's is told by the byte after it.
std::size_t skip_empty_lines(ReadBuffer& buffer) {
  const std::size_t before = buffer.size();
  for (;;) {
    const std::string_view text = buffer.text();
    if (text.starts_with('\n')) {
      buffer.consume(1);
    } else if (text.starts_with("\r\n")) {
      buffer.consume(2);
    } else {
      return before - buffer.size();
    }
  }
}

// Whether the value of a Connection field lists "close" (RFC 9110, section 7.6.1:
// comma-separated options, blanks around them, any case).
bool lists_close(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view option = value.substr(0, comma);
    while (!option.empty() && (option.front() == ' ' || option.front() == '\t'))
      option.remove_prefix(1);
    while (!option.empty() && (option.back() == ' ' || option.back() == '\t'))
      option.remove_suffix(1);
    if (boost::beast::iequals(option, "close")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Where the minor version digit of an HTTP/1.2 to HTTP/1.9 request line lies in `head`,
// npos for any other. The target holds no blank, as the parser takes it.
std::size_t later_minor_version_at(std::string_view head) {
  const auto method_end = head.find(' ');
  if (method_end == std::string_view::npos) return std::string_view::npos;
  const auto target_end = head.find(' ', method_end + 1);
  if (target_end == std::string_view::npos) return std::string_view::npos;
  const std::string_view version = head.substr(target_end + 1, 8);
  if (version.size() < 8 || !version.starts_with("HTTP/1.") || version[7] < '2' ||
      version[7] > '9') {
    return std::string_view::npos;
  }
  return target_end + 8;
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

bool RequestParser::resume_after(ErrorCode& ec, ReadBuffer& buffer) {
  if (ec == http::error::bad_method && line_.version == 0) {
    const std::size_t skipped = skip_empty_lines(buffer);
    line_end_pending_ = buffer.text() == "\r";
    if (skipped == 0 && !line_end_pending_) return false;
    head_bytes_ += skipped;
    if (head_bytes_ + kBlankLineBytes > head_limit_) {
      ec = http::error::header_limit;
      return false;
    }
    basic_parser::operator=(RequestParser(line_, head_limit_, Blank{}));
    limit_fields();
    return true;
  }
  if (ec == http::error::bad_version && line_.version == 0) {  // in the request line
    const auto data = buffer.mutable_data();
    char* head = static_cast<char*>(data.data());
    const std::size_t digit = later_minor_version_at(std::string_view(head, data.size()));
    if (digit == std::string_view::npos) return false;
    head[digit] = '1';
    basic_parser::operator=(RequestParser(line_, head_limit_, Blank{}));
    return true;
  }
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
  head_bytes_ += method.size() + target.size() + kLineFrameBytes;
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
  const FieldLine line = field_line(name_text);
  head_bytes_ += line.bytes;
  if (head_bytes_ + kBlankLineBytes > head_limit_) {
    ec = http::error::header_limit;
    return;
  }
  // A value folded onto further lines (obs-fold) is refused, as RFC 9112 (section 5.2)
  // allows, rather than read as one with blanks: Beast unfolds only up to 4 KiB, so a
  // longer one could never be served anyway.
  if (line.folded) {
    ec = http::error::bad_value;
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
    case Field::connection:
      if (lists_close(std::string_view(value.data(), value.size()))) close_asked_ = true;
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
