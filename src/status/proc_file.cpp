/*
 * Opens kernel files and reads them through fixed buffers, either whole with read_all or line by
 * line with LineReader. Both go through read_some, which treats end of file and a read error
 * alike. LineReader returns views into its own buffer, which refill() shifts and overwrites.
 */
#include "status/proc_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace yuntai::status {

ProcFile::ProcFile(const char* path) {
  do {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) error_ = errno;
}

ProcFile::~ProcFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// One read(2), retried on EINTR; a failure counts as the end of the file.
std::size_t read_some(int fd, char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

std::size_t read_all(int fd, char* buffer, std::size_t capacity) {
  std::size_t used = 0;
  while (used < capacity) {
    const std::size_t n = read_some(fd, buffer + used, capacity - used);
    if (n == 0) break;
    used += n;
  }
  return used;
}

bool LineReader::refill() {
  if (eof_) return false;
  if (begin_ > 0) {  // keep the partial line, move it to the front
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Checked after the shift, so the buffer is full only when one line fills all 4096 bytes without
  // a line feed.
  if (end_ == sizeof buffer_) {
    overlong_ = true;
    eof_ = true;
    return false;
  }
  const std::size_t n = read_some(fd_, buffer_ + end_, sizeof buffer_ - end_);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += n;
  return true;
}

std::optional<std::string_view> LineReader::next() {
  // The descriptor of a ProcFile that failed to open is -1 and yields no lines.
  if (fd_ < 0) return std::nullopt;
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
    // Skips bytes already searched: with begin_ 4000 and end_ 4096, the 96 pending bytes move to
    // the front and the search resumes at 96.
    scanned = begin_ + pending;
  }
}

}  // namespace yuntai::status
