#pragma once
// Reading kernel files without trusting their reported size (procfs says 0 or 4096):
// a bounded read loop into a fixed buffer that the caller owns, usually on the stack.

#include <cstddef>
#include <optional>
#include <string_view>

namespace yuntai::status {

// An open read-only descriptor, closed when it goes out of scope.
class ProcFile {
 public:
  explicit ProcFile(const char* path);
  ~ProcFile();
  ProcFile(const ProcFile&) = delete;
  ProcFile& operator=(const ProcFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int open_error() const { return error_; }  // errno of the failed open
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Reads until EOF, a read error or a full buffer; returns the bytes read.
std::size_t read_all(int fd, char* buffer, std::size_t capacity);

// Hands out the complete lines of a file one by one (without their line feed). Text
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

}  // namespace yuntai::status
