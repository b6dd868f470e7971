#include "status/proc/root.h"

#include <fcntl.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/system_error_text.h"

namespace yuntai::status {

namespace {

constexpr std::string_view kDefaultRoot = "/proc";

std::string_view proc_root() {
  const char* env = std::getenv("HOST_PROC");
  if (env == nullptr || *env == '\0') return kDefaultRoot;
  return env;
}

bool is_dot_dot(std::string_view path, std::size_t at) {
  return path.compare(at, 2, "..") == 0 && (at + 2 == path.size() || path[at + 2] == '/');
}

bool is_dot(std::string_view path, std::size_t at) {
  return path[at] == '.' && (at + 1 == path.size() || path[at + 1] == '/');
}

}  // namespace

namespace detail {

std::size_t clean_path(std::string_view path, char* out, std::size_t capacity) {
  // One byte stays free for the terminator that the constructor adds.
  if (capacity < 2 || path.size() > capacity - 1) return 0;  // cleaning never lengthens
  const bool rooted = !path.empty() && path[0] == '/';
  std::size_t w = 0;      // bytes written to out
  // Rises past each ".." that a relative path keeps, so in "../a/.." the second ".." removes only
  // "a" and leaves "..".
  std::size_t floor = 0;  // ".." may not back up below this point
  if (rooted) out[w++] = '/', floor = 1;

  std::size_t r = 0;
  while (r < path.size()) {
    if (path[r] == '/' || is_dot(path, r)) {  // a separator or a "." element: skip it
      ++r;
    } else if (is_dot_dot(path, r)) {
      r += 2;
      if (w > floor) {
        // Backs up over the last element and its separator: "a/b" has w = 3 and ends at w = 1,
        // "a".
        --w;
        while (w > floor && out[w] != '/') --w;
      } else if (!rooted) {
        // A relative path keeps leading ".." elements it cannot resolve.
        if (w > 0) out[w++] = '/';
        out[w++] = '.';
        out[w++] = '.';
        floor = w;
      }
    } else {
      if (w != (rooted ? 1u : 0u)) out[w++] = '/';
      while (r < path.size() && path[r] != '/') out[w++] = path[r++];
    }
  }
  if (w == 0) out[w++] = '.';
  return w;
}

}  // namespace detail

ProcPath::ProcPath(std::string_view file) {
  const std::string_view root = proc_root();
  char joined[kMaxPathBytes + 2];
  if (root.size() + 1 + file.size() > kMaxPathBytes) {
    text_[0] = '\0';
    return;
  }
  std::memcpy(joined, root.data(), root.size());
  joined[root.size()] = '/';
  std::memcpy(joined + root.size() + 1, file.data(), file.size());
  // Doubled separators vanish here, so a root of "/proc/" works like "/proc".
  length_ = detail::clean_path({joined, root.size() + 1 + file.size()}, text_, sizeof text_);
  text_[length_] = '\0';
}

Result<UniqueFd> ProcPath::open() const {
  if (!fits()) return Error{system_error_text(ENAMETOOLONG)};
  return open_file(text_, O_RDONLY);
}

}  // namespace yuntai::status
