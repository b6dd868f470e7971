#pragma once
// A kernel file whose descriptor stays open from one sampling to the next. The stat,
// meminfo, loadavg and net/dev files of a real proc file system write their text afresh
// for every read from offset 0, so a kept descriptor read with pread(2) sees what a
// fresh open would, and the open and close, a good share of a sampling's system work,
// are saved. Anything else under the proc root (a fixture tree, a pipe, a file of
// another file system mounted over the kernel's) is opened, read and closed every time,
// as before.
//
// A kept descriptor is used only while its path still names that file: a file mounted
// over it, or the proc root unmounted or replaced, changes the process's mount table,
// and the next sampling then opens every file afresh (see check_kept_files). At most
// five descriptors stay open for good: the four files and the watch on the mount table;
// a reading closes what it let go before it opens anew.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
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

// To be called once at the start of every sampling, before its first kept file is
// read. When the process's mount table has changed since the previous call, every
// kept descriptor is let go and each file is opened afresh at its next read; so no
// answer mixes a file that is no longer there with the ones that replaced it. The
// cost is one zero-timeout poll(2) of /proc/self/mountinfo, which the kernel marks
// after every change of the table (the poll itself clears the mark). A reading with no
// check since the change (the process-start reading of stat) still uses what it kept.
void check_kept_files();

// Details for tests follow; not part of the interface.
namespace detail {

// The descriptor kept, or -1 when there is none.
int held_fd(KeptFile& file);
// Puts `fd` in the place of the kept descriptor, which is closed; false (and `fd`
// closed) when none is kept.
bool replace_held_fd(KeptFile& file, UniqueFd fd);
// Lets every kept descriptor go and closes the watch on the mount table, which the next
// kept file opens again: for a process that has moved to another mount namespace,
// whose table the old watch does not see.
void restart_mount_watch();

}  // namespace detail

// One file under the proc root, and its descriptor while it is kept.
class KeptFile {
 public:
  // `file` names the file under the proc root and must outlive the object (a literal);
  // `kept_read` is how a kept descriptor of it is read again.
  explicit constexpr KeptFile(std::string_view file, ReadFrom kept_read = ReadFrom::start)
      : file_(file), kept_read_(kept_read) {}
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  // The file's figures from `read(fd, from)`, which returns a KeptRead<T>. The path is
  // built afresh each time; when a descriptor is kept for that very path and no mount
  // change has been seen since it was opened, it is read from the start. Should that
  // read fail, the descriptor is closed and the file is opened afresh and read once
  // more, so a descriptor gone bad costs no figures. A fresh descriptor is read at its
  // offset, as a file always was; it is kept when it is of a proc file system, its read
  // did not fail and the mount table is watched, else closed. When the fresh open
  // fails, the figures are `unopened`, or, when that is a function, what
  // `unopened(path, error)` makes of the failure.
  //
  // Samplings never overlap in the agent, but they may run on one thread after another;
  // the lock, uncontended and so a few nanoseconds, makes a read correct whoever calls
  // it.
  template <class Read, class Unopened>
  auto read(Read read, Unopened unopened) -> decltype(read(0, ReadFrom::start).figures) {
    using T = decltype(read(0, ReadFrom::start).figures);
    const std::lock_guard lock(mutex_);
    const ProcPath path(file_);
    if (holds(path)) {
      KeptRead<T> kept = read(held_.get(), kept_read_);
      if (!kept.read_failed) return std::move(kept.figures);
    }
    held_.reset();  // kept for another path, from before a mount change, or gone bad
    // Taken before the open, so that a mount change after it is seen by the next check.
    const std::optional<std::uint64_t> generation = watched_mount_generation();
    auto fresh = path.open();
    if (!fresh) {
      if constexpr (std::is_invocable_v<Unopened, const ProcPath&, const SystemError&>)
        return unopened(path, fresh.error());
      else
        return T(std::move(unopened));
    }
    KeptRead<T> got = read(fresh->get(), ReadFrom::file_offset);
    if (!got.read_failed && generation) keep_if_proc(std::move(*fresh), path, *generation);
    return std::move(got.figures);
  }

 private:
  friend int detail::held_fd(KeptFile& file);
  friend bool detail::replace_held_fd(KeptFile& file, UniqueFd fd);

  // True when a descriptor is kept, was opened by `path`, and no mount change has been
  // seen since.
  bool holds(const ProcPath& path) const;
  // The count of mount changes seen so far, the watch on the mount table being opened
  // first when it is not; none when it cannot be, and then nothing may be kept.
  static std::optional<std::uint64_t> watched_mount_generation();
  // Keeps `fd`, opened by `path` when `generation` changes had been seen, when it is of
  // a proc file system; else closes it.
  void keep_if_proc(UniqueFd fd, const ProcPath& path, std::uint64_t generation);

  std::string_view file_;
  ReadFrom kept_read_;
  std::mutex mutex_;
  UniqueFd held_;
  std::uint64_t held_generation_ = 0;
  // The path `held_` was opened by, compared with each new one.
  char held_path_[kMaxPathBytes + 1] = {};
  std::size_t held_path_length_ = 0;
};

}  // namespace yuntai::status
