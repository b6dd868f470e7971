#pragma once
// The built agent as a child process, its standard output read by the test through a
// pipe or a pseudo-terminal.

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace yuntai::service::testing {

inline constexpr std::string_view kListeningMark = "\u21e8 http server started on";

enum class Output { pipe, terminal };

class AgentProcess {
 public:
  // Starts the agent; `host_proc`, when given, becomes HOST_PROC; `open_files`, when
  // given, is its hard (and soft) limit of open files.
  explicit AgentProcess(Output output = Output::pipe, std::optional<std::string> host_proc = {},
                        std::optional<unsigned> open_files = {});
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Reads output until it holds `text` or the time is up; true when found.
  bool wait_for_output(std::string_view text,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool wait_until_listening() { return wait_for_output(kListeningMark); }
  const std::string& output() const { return output_; }

  // Closes the reading end: from now on the agent writes into a pipe without a reader.
  void close_output();

  // Waits for the agent to end by itself; its exit status, or -1 when it did not end
  // in time or was killed by a signal.
  int wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool running();

 private:
  void read_available(int timeout_ms);

  pid_t pid_ = -1;
  int output_fd_ = -1;
  std::string output_;
  std::optional<int> exit_status_;
};

}  // namespace yuntai::service::testing
