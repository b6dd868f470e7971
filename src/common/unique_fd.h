#pragma once
// A file descriptor that closes itself, and the read and write loops every caller
// needs: retried on EINTR, continued after short transfers.

#include <cstddef>
#include <span>

#include "common/result.h"

namespace yuntai {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and takes `fd`.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// The failures below are the system's lower-case description of errno ("no such file
// or directory"): no caller acts on the number itself.

// open(2) with O_CLOEXEC added, retried on EINTR.
Result<UniqueFd> open_file(const char* path, int flags);

// Reads until end of file or a full buffer; the bytes read. A read error ends it with
// that error, whatever came before.
Result<std::size_t> read_all(int fd, std::span<char> into);

// Writes all of `bytes`, continuing after short writes.
Result<void> write_all(int fd, std::span<const char> bytes);

}  // namespace yuntai
