#include "common/console.h"

#include "common/unique_fd.h"

#include <unistd.h>
#include <charconv>

namespace yuntai {

void write_stdout(std::string_view text) noexcept {
  // Nobody may be reading: a failed write is ignored.
  static_cast<void>(write_all(STDOUT_FILENO, text));
}

void console_line(std::initializer_list<std::string_view> operands) noexcept {
  // Lines are short; a stack buffer covers the common case without allocating.
  char stack[512];
  std::size_t need = 1;
  for (const auto op : operands) need += op.size() + 1;

  std::string heap;
  char* out = stack;
  if (need > sizeof stack) {
    try {
      heap.resize(need);
    } catch (...) {
      return;
    }
    out = heap.data();
  }
  std::size_t len = 0;
  bool first = true;
  for (const auto op : operands) {
    if (!first) out[len++] = ' ';
    first = false;
    for (const char c : op) out[len++] = c;
  }
  out[len++] = '\n';
  write_stdout(std::string_view(out, len));
}

std::string decimal(std::int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace yuntai
