#include "service/http/chunked_body.h"

#include <algorithm>

#include "common/text.h"

namespace yuntai::service {

namespace {

// tchar (RFC 9110, section 5.6.2).
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_obs_text(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// VCHAR or obs-text: a visible byte.
bool is_visible(char c) { return (c > 0x20 && c < 0x7f) || is_obs_text(c); }

bool is_space(char c) { return c == ' ' || c == '\t'; }

// The reading of one chunk line, a byte at a time.
class LineCursor {
 public:
  explicit LineCursor(std::string_view line) : rest_(line) {}

  bool at_end() const { return rest_.empty(); }
  bool take(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  // BWS: blanks the grammar lets stand around ";" and "=".
  void skip_blanks() {
    while (!rest_.empty() && is_space(rest_.front())) rest_.remove_prefix(1);
  }
  // 1*tchar
  bool take_token() {
    std::size_t n = 0;
    while (n < rest_.size() && is_token_char(rest_[n])) ++n;
    rest_.remove_prefix(n);
    return n != 0;
  }
  // DQUOTE *( qdtext / quoted-pair ) DQUOTE
  bool take_quoted_string() {
    if (!take('"')) return false;
    while (!rest_.empty()) {
      const char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') return true;
      if (c == '\\') {
        if (rest_.empty() || !(is_space(rest_.front()) || is_visible(rest_.front()))) return false;
        rest_.remove_prefix(1);
      } else if (!(is_space(c) || is_visible(c))) {
        return false;
      }
    }
    return false;  // the quote is still open at the line's end
  }
  // 1*HEXDIG, within 64 bits.
  bool take_size(std::uint64_t& size) {
    std::size_t n = 0;
    size = 0;
    for (; n < rest_.size() && hex_value(rest_[n]) >= 0; ++n) {
      if (size > (UINT64_MAX >> 4)) return false;
      size = size << 4 | static_cast<unsigned>(hex_value(rest_[n]));
    }
    rest_.remove_prefix(n);
    return n != 0;
  }

 private:
  std::string_view rest_;
};

}  // namespace

bool read_chunk_line(std::string_view line, std::uint64_t& size) {
  LineCursor cursor(line);
  if (!cursor.take_size(size)) return false;
  for (;;) {
    cursor.skip_blanks();
    if (cursor.at_end()) return true;
    if (!cursor.take(';')) return false;
    cursor.skip_blanks();
    if (!cursor.take_token()) return false;
    cursor.skip_blanks();
    if (cursor.take('=')) {
      cursor.skip_blanks();
      if (!cursor.take_token() && !cursor.take_quoted_string()) return false;
    }
  }
}

std::size_t ChunkedBody::put(std::string_view bytes) {
  std::size_t taken = 0;
  while (state_ == State::reading && taken < bytes.size()) {
    const std::string_view rest = bytes.substr(taken);
    switch (part_) {
      case Part::size_line: {
        const std::size_t length = take_line(rest, line_limit_);
        if (length == 0) return taken;
        read_size_line(rest.substr(0, length - 2));
        taken += length;
        break;
      }
      case Part::data: {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, rest.size()));
        chunk_left_ -= n;
        data_bytes_ += n;
        taken += n;
        if (chunk_left_ == 0) part_ = Part::data_end;
        break;
      }
      case Part::data_end:
        // The data ends with CRLF and nothing else.
        if (rest == "\r") return taken;
        if (!rest.starts_with("\r\n")) {
          state_ = State::bad;
          return taken;
        }
        taken += 2;
        part_ = Part::size_line;
        break;
      case Part::trailer: {
        const std::size_t length = take_line(rest, line_limit_ - trailer_bytes_);
        if (length == 0) return taken;
        trailer_bytes_ += length;
        read_trailer_line(rest.substr(0, length - 2));
        taken += length;
        break;
      }
    }
  }
  return taken;
}

std::size_t ChunkedBody::take_line(std::string_view bytes, std::size_t limit) {
  const std::size_t end = bytes.find_first_of("\r\n");
  if (end != std::string_view::npos && bytes[end] == '\n') {  // a bare LF
    state_ = State::bad;
    return 0;
  }
  if (end != std::string_view::npos && end + 1 < bytes.size() && bytes[end + 1] != '\n') {
    state_ = State::bad;  // a bare CR
    return 0;
  }
  // The line with its CRLF, or what is held of it so far (its LF may be in the next
  // read), may not be longer than the limit.
  const std::size_t length = end == std::string_view::npos ? bytes.size() + 2 : end + 2;
  if (length > limit) {
    state_ = State::too_large;
    return 0;
  }
  return end == std::string_view::npos || end + 1 == bytes.size() ? 0 : length;
}

void ChunkedBody::read_size_line(std::string_view line) {
  std::uint64_t size = 0;
  if (!read_chunk_line(line, size)) {
    state_ = State::bad;
  } else if (size == 0) {
    part_ = Part::trailer;
  } else {
    chunk_left_ = size;
    part_ = Part::data;
  }
}

// field-name ":" OWS field-value OWS, or the empty line that ends the section. A line
// that begins with a blank continues the field before (obs-fold): refused, as in the
// head.
void ChunkedBody::read_trailer_line(std::string_view line) {
  if (line.empty()) {
    state_ = State::done;
    return;
  }
  std::size_t name = 0;
  while (name < line.size() && is_token_char(line[name])) ++name;
  if (name == 0 || name == line.size() || line[name] != ':') {
    state_ = State::bad;
    return;
  }
  for (const char c : line.substr(name + 1)) {
    if (!is_space(c) && !is_visible(c)) {
      state_ = State::bad;
      return;
    }
  }
}

}  // namespace yuntai::service
