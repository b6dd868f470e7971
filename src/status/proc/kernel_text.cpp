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

// One read(2), again when a signal cut it short: the bytes it brought, 0 at the end.
Result<std::size_t, SystemError> read_some(int fd, std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return SystemError{errno};
  }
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
  const auto value = parse_decimal_fraction(text);
  if (!value) return std::nullopt;
  return *value;
}

Result<std::string_view, TextReadFault> FileText::read_whole(int fd) { return read(fd, false); }

Result<std::string_view, TextReadFault> FileText::read_first_line(int fd) { return read(fd, true); }

Result<std::string_view, TextReadFault> FileText::read(int fd, bool first_line_only) {
  // One read(2) at a time, so that a first line is found in the read that brings it
  // and nothing after it is read (the CPU line of a large stat file costs one read).
  // The stack buffer first; when it is full, the heap, doubling, up to one byte past
  // the cap so that a text of exactly kMaxBytes is still seen to end.
  std::span<char> buffer(stack_);
  std::size_t size = 0;
  for (;;) {
    if (size == buffer.size()) {
      if (size > kMaxBytes) return TextReadFault::too_long;
      if (buffer.data() == stack_) heap_.assign(stack_, size);
      heap_.resize(std::min(2 * size, kMaxBytes + 1));
      buffer = heap_;
    }
    const auto got = read_some(fd, buffer.subspan(size));
    if (!got) return TextReadFault::unreadable;
    if (*got == 0) {
      if (first_line_only) return TextReadFault::no_line;
      return std::string_view(buffer.data(), size);
    }
    const std::size_t old_size = size;
    size += *got;
    if (first_line_only) {
      const std::string_view text(buffer.data(), size);
      if (const auto lf = text.find('\n', old_size); lf != std::string_view::npos)
        return text.substr(0, lf);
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
  const auto got = read_all(fd_, space);
  // A read error counts as the end of the file: the lines before it stand.
  if (!got) {
    eof_ = true;
    return false;
  }
  // read_all stops short of a full buffer only at the end of the file, so no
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
