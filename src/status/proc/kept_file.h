#pragma once
// A kernel file whose descriptor stays open from one sampling to the next. The stat,
// meminfo and loadavg files of a real proc file system write their text afresh for
// every read from offset 0, so a kept descriptor read with pread(2) sees what a fresh
// open would, and the open and close, a good share of a sampling's system work, are
// saved. Anything else under the proc root (a fixture tree, a pipe, a file of another
// file system mounted over the kernel's) is opened, read and closed every time, as
// before.

#include <cstddef>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/unique_fd.h"
#include "status/proc/kernel_text.h"
#include "status/proc/root.h"

namespace yuntai::status {

// What a reader made of one read of a kept file: its figures, and whether a read(2) or
// pread(2) failed on the way. The figures are made from the text as far as it was
// read, just as they were before there were kept descriptors.
template <class T>
struct KeptRead {
  T figures;
  bool read_failed = false;
};

class KeptFile;

// Details for tests follow; not part of the interface.
namespace detail {

// The descriptor kept, or -1 when there is none.
int held_fd(KeptFile& file);
// Puts `fd` in the place of the kept descriptor, which is closed; false (and `fd`
// closed) when none is kept.
bool replace_held_fd(KeptFile& file, UniqueFd fd);

}  // namespace detail

// One file under the proc root, and its descriptor while it is kept.
class KeptFile {
 public:
  // `file` names the file under the proc root and must outlive the object (a literal).
  explicit constexpr KeptFile(std::string_view file) : file_(file) {}
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  // The file's figures from `read(fd, from)`, which returns a KeptRead<T>. The path is
  // built afresh each time; when a descriptor is kept for that very path, it is read
  // from the start. Should that read fail, the descriptor is closed and the file is
  // opened afresh and read once more, so a descriptor gone bad costs no figures. A
  // fresh descriptor is read at its offset, as a file always was; it is kept when it is
  // of a proc file system and its read did not fail, else closed. When the fresh open
  // fails, the figures are `unopened`.
  //
  // Samplings never overlap in the agent (they run under the service's snapshot
  // lock), but they may run on one thread after another; the lock, uncontended and so
  // a few nanoseconds, makes a read correct whoever calls it.
  template <class T, class Read>
  T read(Read read, T unopened) {
    const std::lock_guard lock(mutex_);
    const ProcPath path(file_);
    if (holds(path)) {
      KeptRead<T> kept = read(held_.get(), ReadFrom::start);
      if (!kept.read_failed) return std::move(kept.figures);
    }
    held_.reset();  // kept for another path, or gone bad
    auto fresh = path.open();
    if (!fresh) return unopened;
    KeptRead<T> got = read(fresh->get(), ReadFrom::file_offset);
    if (!got.read_failed) keep_if_proc(std::move(*fresh), path);
    return std::move(got.figures);
  }

 private:
  friend int detail::held_fd(KeptFile& file);
  friend bool detail::replace_held_fd(KeptFile& file, UniqueFd fd);

  // True when a descriptor is kept and was opened by `path`.
  bool holds(const ProcPath& path) const;
  // Keeps `fd`, opened by `path`, when it is of a proc file system; else closes it.
  void keep_if_proc(UniqueFd fd, const ProcPath& path);

  std::string_view file_;
  std::mutex mutex_;
  UniqueFd held_;
  // The path `held_` was opened by, compared with each new one.
  char held_path_[kMaxPathBytes + 1] = {};
  std::size_t held_path_length_ = 0;
};

}  // namespace yuntai::status
