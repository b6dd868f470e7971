#pragma once
// The small tools every kernel-file parser needs, on views, without copying: fields
// split at runs of white space, the two number forms the files use, and complete
// lines, from a text or straight from a file through a fixed buffer; and whole
// texts or first lines, however long, read from a file just opened.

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

// ---- Whole texts --------------------------------------------------------------------

// Why a file's text could not be had.
enum class TextReadFault {
  unreadable,  // read(2) failed
  too_long,    // the text (or first line) runs past FileText::kMaxBytes
  no_line,     // the file ended before its first line feed
};

// Reads a file whole, or up to its first line feed, never trusting the size the
// kernel reports. The text goes to a buffer on the stack and moves to the heap only
// when it does not fit there, so a short file costs no allocation and a long one is
// still read to its end, not cut.
class FileText {
 public:
  static constexpr std::size_t kStackBytes = 4096;
  // A real kernel file ends, and the ones read whole are a few hundred bytes at most;
  // but a proc root is only a directory, and a file in it may be a pipe or a device
  // that never ends. 4 MiB is far beyond any real text and bounds what one sampling
  // can spend on such a file (memory, and the reads, on the sampling thread).
  static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;

  FileText() = default;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  // The whole text of the open file, valid until the next read or destruction.
  Result<std::string_view, TextReadFault> read_whole(int fd);
  // The file's first line without its line feed; what follows it is not looked at. A
  // line longer than kMaxBytes is too long.
  Result<std::string_view, TextReadFault> read_first_line(int fd);

 private:
  Result<std::string_view, TextReadFault> read(int fd, bool first_line_only);

  char stack_[kStackBytes];
  std::string heap_;
};

// ---- Lines --------------------------------------------------------------------------

// Hands out the complete lines of an open file one by one (without their line feed),
// never trusting the size the kernel reports for it (procfs says 0 or 4096). Text
// after the last line feed is not a line; a read error ends the file there.
class LineReader {
 public:
  static constexpr std::size_t kBufferBytes = 4096;

  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, valid until the following call; none at the end of the file.
  std::optional<std::string_view> next();
  // True when reading stopped at a line longer than the buffer.
  bool overlong() const { return overlong_; }

 private:
  bool refill();

  int fd_;
  char buffer_[kBufferBytes];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool overlong_ = false;
};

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

// The same from a file. A line too long for the reader's buffer fails too: the
// figures would be partial.
template <class LineParser>
Result<void> feed_lines(LineReader& lines, LineParser& parser) {
  while (const auto line = lines.next())
    if (auto added = parser.add_line(*line); !added) return added;
  if (lines.overlong())
    return Error{"a line longer than " + std::to_string(LineReader::kBufferBytes) + " bytes"};
  return {};
}

}  // namespace yuntai::status
