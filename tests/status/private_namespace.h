#pragma once
// Checks run in a child process with a mount or network namespace of its own, so that
// nothing they mount or make reaches the test process or the host: a mount namespace
// has all its mounts made private first. It needs root; where the machine refuses, the
// test is skipped and says why.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "status/proc/kept_file.h"

namespace yuntai::status::testing {

// What a check run in a child process found: failures, one a line, or why it could not
// run at all.
struct ChildOutcome {
  std::string failures;
  std::string skipped;

  void expect(bool held, const std::string& what) {
    if (!held) failures += what + "\n";
  }
  // For a setup the machine refuses (a mount the check needs, a file that is not the
  // kernel's to begin with).
  void skip(const std::string& why) { skipped = why; }
};

inline std::string errno_text(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

// Runs `body` in a child process with the namespaces `namespaces` (CLONE_NEWNS,
// CLONE_NEWNET) of its own. Descriptors kept by this process are let go there first, as
// they show this process's namespaces. The outcome comes back through a pipe, as
// "F<failures>" or "S<reason to skip>".
inline ChildOutcome in_private_namespace(int namespaces, void (*body)(ChildOutcome&)) {
  ChildOutcome outcome;
  if (::geteuid() != 0) {
    outcome.skipped = "a namespace of its own needs root";
    return outcome;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    outcome.failures = errno_text("pipe2");
    return outcome;
  }
  UniqueFd from_child(ends[0]);
  UniqueFd to_parent(ends[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    from_child.reset();
    ChildOutcome found;
    if (::unshare(namespaces) != 0) {
      found.skipped = errno_text("unshare");
    } else if ((namespaces & CLONE_NEWNS) != 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      found.skipped = errno_text("making the mounts private");
    } else {
      detail::restart_mount_watch();
      body(found);
    }
    // Failures found before a skip still count.
    const bool skip = found.failures.empty() && !found.skipped.empty();
    const std::string text = skip ? "S" + found.skipped : "F" + found.failures;
    static_cast<void>(write_all(to_parent.get(), text));
    ::_exit(0);
  }
  to_parent.reset();
  if (child < 0) {
    outcome.failures = errno_text("fork");
    return outcome;
  }
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(from_child.get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
    outcome.failures = "the child process did not finish: " + text;
  } else if (text[0] == 'S') {
    outcome.skipped = text.substr(1);
  } else {
    outcome.failures = text.substr(1);
  }
  return outcome;
}

}  // namespace yuntai::status::testing

// The test body for a check run so: skipped when the machine refuses, failed with the
// child's failures.
#define RUN_IN_PRIVATE_NAMESPACE(namespaces, body)                         \
  do {                                                                     \
    const ::yuntai::status::testing::ChildOutcome outcome =                \
        ::yuntai::status::testing::in_private_namespace(namespaces, body); \
    if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;         \
    EXPECT_EQ(outcome.failures, "");                                       \
  } while (false)
