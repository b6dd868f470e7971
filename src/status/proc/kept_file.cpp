#include "status/proc/kept_file.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <cstring>

namespace yuntai::status {

namespace {

bool is_proc_file_system(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

bool KeptFile::holds(const ProcPath& path) const {
  return held_.valid() && path.view() == std::string_view(held_path_, held_path_length_);
}

void KeptFile::keep_if_proc(UniqueFd fd, const ProcPath& path) {
  if (!is_proc_file_system(fd.get())) return;  // closed here, as before
  const std::string_view text = path.view();
  std::memcpy(held_path_, text.data(), text.size());
  held_path_length_ = text.size();
  held_ = std::move(fd);
}

namespace detail {

int held_fd(KeptFile& file) {
  const std::lock_guard lock(file.mutex_);
  return file.held_.get();
}

bool replace_held_fd(KeptFile& file, UniqueFd fd) {
  const std::lock_guard lock(file.mutex_);
  if (!file.held_.valid()) return false;
  file.held_ = std::move(fd);
  return true;
}

}  // namespace detail
}  // namespace yuntai::status
