#include "agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#ifndef YUNTAI_AGENT_PATH
#error "YUNTAI_AGENT_PATH must name the built agent"
#endif

namespace yuntai::service::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Both ends of the output channel: [0] read by the test, [1] the agent's descriptor 1.
void open_channel(Output output, int ends[2]) {
  if (output == Output::pipe) {
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return;
  }
  termios raw{};
  ::cfmakeraw(&raw);  // no line feed translation: the bytes arrive as written
  if (::openpty(&ends[0], &ends[1], nullptr, &raw, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}

}  // namespace

AgentProcess::AgentProcess(Output output, std::optional<std::string> host_proc,
                           std::optional<unsigned> open_files) {
  int ends[2];
  open_channel(output, ends);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    // The agent starts with the three standard descriptors alone, as a service manager
    // starts it: whatever the test's own caller left open (a lock, a job server) would
    // otherwise count against the open-files limits the tests set.
    if (::close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    }
    if (host_proc) ::setenv("HOST_PROC", host_proc->c_str(), 1);
    if (open_files) {
      const rlimit limit{*open_files, *open_files};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execl(YUNTAI_AGENT_PATH, YUNTAI_AGENT_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[1]);
  output_fd_ = ends[0];
}

AgentProcess::~AgentProcess() {
  if (!exit_status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_fd_ >= 0) ::close(output_fd_);
}

void AgentProcess::read_available(int timeout_ms) {
  if (output_fd_ < 0) return;
  pollfd ready{output_fd_, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) return;
  char chunk[4096];
  const ssize_t n = ::read(output_fd_, chunk, sizeof chunk);
  if (n > 0) output_.append(chunk, static_cast<std::size_t>(n));
  if (n <= 0) {  // end of output (a pseudo-terminal reports EIO)
    ::close(output_fd_);
    // The value -1 marks ended output, which stops the waiting loops and prevents a second close.
    output_fd_ = -1;
  }
}

bool AgentProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (output_.find(text) == std::string::npos) {
    // Ended output can bring no more text, so waiting on would be pointless; whatever the last
    // read added has just been searched.
    if (output_fd_ < 0 || Clock::now() >= deadline) return false;
    read_available(50);
  }
  return true;
}

void AgentProcess::close_output() {
  if (output_fd_ >= 0) ::close(output_fd_);
  output_fd_ = -1;
}

bool AgentProcess::running() {
  if (exit_status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

int AgentProcess::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (running()) {
    if (Clock::now() >= deadline) return -1;
    // Reading while waiting keeps a talkative agent from blocking on a full channel and so never
    // ending.
    read_available(20);
  }
  // The exit can be noticed before the last output is read. The drain has its own bound, since a
  // descendant of the agent could still hold the writing end open.
  const auto drained_by = Clock::now() + std::chrono::seconds(2);
  while (output_fd_ >= 0 && Clock::now() < drained_by) read_available(50);
  return *exit_status_;
}

}  // namespace yuntai::service::testing
