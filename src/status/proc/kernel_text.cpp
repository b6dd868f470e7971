#include "status/proc/kernel_text.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>

#include "common/text.h"
#include "common/unique_fd.h"

namespace yuntai::status {

namespace {

Error number_error(std::string_view text, std::string_view reason) {
  std::string message = "cannot read \"";
  message.append(text);
  message.append("\" as an unsigned 64-bit number: ");
  message.append(reason);
  return Error{std::move(message)};
}

std::string_view fault_text(DecimalFault fault) {
  switch (fault) {
    case DecimalFault::empty:
      return "empty";
    case DecimalFault::not_a_digit:
      return "not a decimal digit string";
    case DecimalFault::out_of_range:
      return "out of range";
  }
  return "out of range";  // not reached: the switch names every fault
}

// One pread(2) at `offset`, so the descriptor's own offset neither matters nor moves.
Result<std::size_t, SystemError> pread_once(int fd, std::span<char> into, std::size_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return SystemError{errno};
  }
}

// Like read_all with pread(2): on until the buffer is full or a read returns nothing.
Result<std::size_t, SystemError> pread_all(int fd, std::span<char> into, std::size_t offset) {
  std::size_t got = 0;
  while (got < into.size()) {
    const auto n = pread_once(fd, into.subspan(got), offset + got);
    if (!n) return n;
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

// The next bytes of a file of which `offset` bytes have been read: to its end or a full
// buffer. A file generated as one record hands out everything it generated in one read
// when it fits, so its short read is the end: a further pread would only find that.
Result<std::size_t, SystemError> read_on(int fd, ReadFrom from, std::size_t offset,
                                         std::span<char> into) {
  switch (from) {
    case ReadFrom::start:
      return pread_once(fd, into, offset);
    case ReadFrom::start_records:
      return pread_all(fd, into, offset);
    case ReadFrom::file_offset:
      break;
  }
  return read_all(fd, into);
}

}  // namespace

std::string_view FieldCursor::next() {
  std::size_t begin = 0;
  while (begin < rest_.size() && is_blank(rest_[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest_.size() && !is_blank(rest_[end])) ++end;
  const std::string_view field = rest_.substr(begin, end - begin);
  rest_.remove_prefix(end);
  return field;
}

Result<std::uint64_t> parse_uint64(std::string_view text) {
  const auto value = parse_decimal(text);
  if (!value) return number_error(text, fault_text(value.error()));
  return *value;
}

std::optional<double> parse_double(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, so "+-1" cannot slip through.
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;

  // The general format is decimal only: "0x1p3" stops at the "x" and is no number.
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return negative ? -value : value;
}

Result<std::string_view, TextReadFault> FileText::read_whole(int fd, ReadFrom from) {
  return read(fd, from, false);
}

Result<std::string_view, TextReadFault> FileText::read_first_line(int fd, ReadFrom from) {
  return read(fd, from, true);
}

Result<std::string_view, TextReadFault> FileText::read(int fd, ReadFrom from,
                                                       bool first_line_only) {
  const auto got = read_on(fd, from, 0, stack_);
  if (!got) return TextReadFault::unreadable;
  const std::string_view text(stack_, *got);
  if (first_line_only) {
    if (const auto lf = text.find('\n'); lf != std::string_view::npos) return text.substr(0, lf);
  }
  // read_on stops short of a full buffer only at the end of the file.
  if (*got < sizeof stack_) {
    if (first_line_only) return TextReadFault::no_line;
    return text;
  }

  // It did not fit: go on on the heap, doubling, up to one byte past the cap so that
  // a text of exactly kMaxBytes is still seen to end.
  heap_.assign(text);
  for (;;) {
    if (heap_.size() > kMaxBytes) return TextReadFault::too_long;
    const std::size_t old_size = heap_.size();
    const std::size_t chunk = std::min(old_size, kMaxBytes + 1 - old_size);
    heap_.resize(old_size + chunk);
    const auto more = read_on(fd, from, old_size, std::span<char>(heap_.data() + old_size, chunk));
    if (!more) return TextReadFault::unreadable;
    heap_.resize(old_size + *more);
    const std::string_view all(heap_);
    if (first_line_only) {
      if (const auto lf = all.find('\n', old_size); lf != std::string_view::npos)
        return all.substr(0, lf);
    }
    if (*more < chunk) {
      if (first_line_only) return TextReadFault::no_line;
      return all;
    }
  }
}

bool LineReader::refill() {
  if (eof_) return false;
  if (begin_ > 0) {  // keep the partial line, move it to the front
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == sizeof buffer_) {
    overlong_ = true;
    eof_ = true;
    return false;
  }
  const std::span<char> space(buffer_ + end_, sizeof buffer_ - end_);
  const auto got = read_on(fd_, from_, offset_, space);
  // A read error counts as the end of the file: the lines before it stand.
  if (!got) {
    eof_ = true;
    read_failed_ = true;
    return false;
  }
  offset_ += *got;
  // read_on stops short of a full buffer only at the end of the file, so no
  // further read(2) is needed to find it.
  if (*got < space.size()) eof_ = true;
  end_ += *got;
  return *got > 0;
}

std::optional<std::string_view> LineReader::next() {
  std::size_t scanned = begin_;
  for (;;) {
    const void* lf = std::memchr(buffer_ + scanned, '\n', end_ - scanned);
    if (lf != nullptr) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_);
      const std::string_view line(buffer_ + begin_, at - begin_);
      begin_ = at + 1;
      return line;
    }
    const std::size_t pending = end_ - begin_;
    if (!refill()) return std::nullopt;
    scanned = begin_ + pending;
  }
}

}  // namespace yuntai::status
