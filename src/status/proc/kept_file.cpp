#include "status/proc/kept_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/vfs.h>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace yuntai::status {

namespace {

// This process's own mount table decides which file a path names, whatever HOST_PROC
// says, so it is watched through the process's own /proc.
constexpr const char* kMountTable = "/proc/self/mountinfo";

bool is_proc_file_system(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The one watch on the mount table that every kept file is checked against: a
// descriptor of it, opened before the first file is kept and then kept for good, and
// the count of changes seen through it. A kept descriptor opened when the count stood
// lower is no longer used.
class MountWatch {
 public:
  std::optional<std::uint64_t> generation_for_keeping() {
    const std::lock_guard lock(mutex_);
    if (!table_.valid()) {
      auto opened = open_file(kMountTable, O_RDONLY);
      if (!opened) return std::nullopt;
      table_ = std::move(*opened);
    }
    return generation();
  }

  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  void check() {
    const std::lock_guard lock(mutex_);
    if (!table_.valid()) return;  // nothing is kept
    pollfd table{.fd = table_.get(), .events = POLLPRI, .revents = 0};
    int ready;
    do {
      ready = ::poll(&table, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return;
    // Changed, or the watch itself failed (then it is opened again before anything is
    // kept): in either case nothing kept is trusted any longer.
    if (ready < 0 || (table.revents & POLLNVAL) != 0) table_.reset();
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }

  void restart() {
    const std::lock_guard lock(mutex_);
    table_.reset();
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }

 private:
  std::mutex mutex_;
  UniqueFd table_;
  std::atomic<std::uint64_t> generation_{0};
};

// Never destroyed: a sampling may still be running on another thread while the process
// exits.
MountWatch& mount_watch = *new MountWatch;

}  // namespace

void check_kept_files() { mount_watch.check(); }

bool KeptFile::holds(const ProcPath& path) const {
  return held_.valid() && held_generation_ == mount_watch.generation() &&
         path.view() == std::string_view(held_path_, held_path_length_);
}

std::optional<std::uint64_t> KeptFile::watched_mount_generation() {
  return mount_watch.generation_for_keeping();
}

void KeptFile::keep_if_proc(UniqueFd fd, const ProcPath& path, std::uint64_t generation) {
  if (!is_proc_file_system(fd.get())) return;  // closed here, as before
  const std::string_view text = path.view();
  std::memcpy(held_path_, text.data(), text.size());
  held_path_length_ = text.size();
  held_ = std::move(fd);
  held_generation_ = generation;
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

void restart_mount_watch() { mount_watch.restart(); }

}  // namespace detail
}  // namespace yuntai::status
