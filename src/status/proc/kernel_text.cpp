/*
 * Reads a kernel file whole and cuts kernel text into fields and numbers. read_file opens the path
 * and passes the descriptor to read_open, which collects the bytes in the object's own buffers.
 * The view returned points into those buffers, so it outlives the descriptor but not the object or
 * its next read.
 */
#include "status/proc/kernel_text.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <span>

#include "common/system_error_text.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "status/proc/root.h"

namespace yuntai::status {

namespace {

Error number_error(std::string_view text, std::string_view reason) {
  std::string message = "cannot read \"";
  message.append(text);
  message.append("\" as an unsigned 64-bit number: ");
  message.append(reason);
  return Error{std::move(message)};
}

// One read(2), again when a signal cut it short: the bytes it brought, 0 at the end.
Result<std::size_t> read_some(int fd, std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Error{system_error_text(errno)};
  }
}

Error path_error(std::string_view verb, const ProcPath& path, std::string_view reason) {
  std::string text(verb);
  text.append(path.view());
  text += ": ";
  text.append(reason);
  return Error{std::move(text)};
}

}  // namespace

// Both scans stop at the end of the text, so blank or used-up text gives an empty field, as does
// every later call.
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
  if (!value) return number_error(text, value.error().text);
  return *value;
}

std::optional<double> parse_double(std::string_view text) {
  const auto value = parse_decimal_fraction(text);
  if (!value) return std::nullopt;
  return *value;
}

Result<std::string_view> KernelText::read_file(std::string_view name) {
  const ProcPath path(name);
  auto file = path.open();
  // Set before either error return, so a failed open can be told from a failed read.
  opened_ = file.ok();
  if (!file) return path_error("open ", path, file.error().text);
  auto text = read_open(file->get());
  if (!text) return path_error("read ", path, text.error().text);
  return text;
}

Result<std::string_view> KernelText::read_open(int fd) {
  // The stack buffer first; when it is full, the heap, doubling, up to one byte past
  // the bound so that a text of exactly kMaxBytes is still seen to end.
  std::span<char> buffer(stack_);
  std::size_t size = 0;
  for (;;) {
    // Growing must come before reading: a read into a full buffer would ask for 0 bytes, and its 0
    // would pass for the end of the file.
    if (size == buffer.size()) {
      if (size > kMaxBytes) return Error{"longer than " + std::to_string(kMaxBytes) + " bytes"};
      // Only the first growth copies from the stack; later ones keep the heap's contents, but
      // resizing may move them, so the span is taken again.
      if (buffer.data() == stack_) heap_.assign(stack_, size);
      heap_.resize(std::min(2 * size, kMaxBytes + 1));
      buffer = heap_;
    }
    const auto got = read_some(fd, buffer.subspan(size));
    if (!got) return got.error();
    if (*got == 0) return std::string_view(buffer.data(), size);
    // A short read is not the end; the loop goes on until a read brings nothing.
    size += *got;
  }
}

}  // namespace yuntai::status
