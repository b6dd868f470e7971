#pragma once
// The small tools every kernel-file parser needs, on views, without copying: fields
// split at runs of white space, the two number forms the files use, a file's whole
// text, read within one bound, and its complete lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace yuntai::status {

// ---- Fields -------------------------------------------------------------------------

// Walks the fields of a text one by one.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view text) : rest_(text) {}

  // The next field, or an empty view when there is none left.
  std::string_view next();

 private:
  std::string_view rest_;
};

// ---- Numbers (each parser takes the whole text of one field) ------------------------

// Unsigned decimal of at most 64 bits: digits only, no sign, no blanks. The error
// text names the text that did not parse and why.
Result<std::uint64_t> parse_uint64(std::string_view text);

// A decimal fraction as the kernel writes one, by parse_decimal_fraction: digits,
// optionally "." and digits, the whole text; nothing else parses.
[[nodiscard]] std::optional<double> parse_double(std::string_view text);

// ---- Whole files --------------------------------------------------------------------

// Reads a kernel file whole: opened, read to its end and closed, never trusting the
// size the kernel reports for it (procfs says 0 or 4096). The text goes to a buffer on
// the stack and moves to the heap only when it does not fit there, so a usual file
// costs no allocation and a long one is still read to its end, not cut.
class KernelText {
 public:
  // Most hosts' stat, every meminfo and loadavg, and the net/dev of a few dozen
  // interfaces fit here.
  static constexpr std::size_t kStackBytes = 16 << 10;
  // The longest a kernel file may be. stat grows with the CPUs and the interrupts: at
  // the kernel's most CPUs (8192) a per-CPU line of ten 20-digit counters is about
  // 220 bytes, 1.8 MB in all, and the intr line of a hundred thousand interrupts at
  // most 2 MB more. net/dev grows with the interfaces, at most about 350 bytes each
  // (16 counters of 20 digits): 16 MiB holds 48 000 of them at their widest, and many
  // more in practice. Beyond it a text is no kernel file (a proc root is only a
  // directory, and a file in it may be a pipe or a device that never ends): the bound
  // caps what one sampling can spend on it, in memory and reads, on the sampling
  // thread.
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

  KernelText() = default;
  KernelText(const KernelText&) = delete;
  KernelText& operator=(const KernelText&) = delete;

  // The whole text of <proc root>/<name>, valid until the next read or destruction.
  // Fails with "open <path>: <reason>", "read <path>: <reason>" or "read <path>: longer
  // than 16777216 bytes"; opened() tells the first from the others.
  Result<std::string_view> read_file(std::string_view name);
  bool opened() const { return opened_; }

  // The same from a file already open, to its end; the error is the reason alone.
  Result<std::string_view> read_open(int fd);

 private:
  char stack_[kStackBytes];
  std::string heap_;
  bool opened_ = false;
};

// ---- Lines --------------------------------------------------------------------------

// Feeds the complete lines of a text to a line parser (a type with
// `Result<void> add_line(std::string_view)`), stopping at its first failure. Text after
// the last line feed is not a line.
template <class LineParser>
Result<void> feed_lines(std::string_view text, LineParser& parser) {
  for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos;) {
    if (auto added = parser.add_line(text.substr(0, lf)); !added) return added;
    text.remove_prefix(lf + 1);
  }
  return {};
}

}  // namespace yuntai::status
