#pragma once
// Paths under the proc root: HOST_PROC when set and not empty, else "/proc". Every
// kernel file is reached through ProcPath, so no other file names the proc directory.

#include <cstddef>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace yuntai::status {

inline constexpr std::size_t kMaxPathBytes = 4096;  // the kernel's PATH_MAX

// The cleaned path of one file under the proc root, NUL-terminated for open(2).
// HOST_PROC is read afresh on every construction.
class ProcPath {
 public:
  explicit ProcPath(std::string_view file);

  const char* c_str() const { return text_; }
  std::string_view view() const { return {text_, length_}; }
  // False when root and file together exceed the kernel's path limit.
  bool fits() const { return length_ != 0; }

  // Opens the file read-only; a path that does not fit fails with ENAMETOOLONG.
  Result<UniqueFd> open() const;

 private:
  char text_[kMaxPathBytes + 1];
  std::size_t length_ = 0;
};

// Details for tests follow; not part of the interface.
namespace detail {

// Writes the lexically cleaned form of `path` into `out` (repeated separators
// collapse, "." elements drop, ".." removes the element before it, no trailing
// separator; an empty result is "."). Returns the length, or 0 when it does not fit.
std::size_t clean_path(std::string_view path, char* out, std::size_t capacity);

}  // namespace detail
}  // namespace yuntai::status
