// The agent as a process: what it writes, how it fails, how it survives failures.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "proc_copy.h"
#include "raw_http.h"

#ifndef YUNTAI_SERVICE_FIXTURES
#error "YUNTAI_SERVICE_FIXTURES must name tests/service/fixtures"
#endif
#ifndef YUNTAI_PROC_FIXTURES
#error "YUNTAI_PROC_FIXTURES must name tests/status/fixtures"
#endif

namespace yuntai::service::testing {
namespace {

namespace fs = std::filesystem;

// One ESC byte opens every terminal colour sequence, so finding none of it rules out all
// colouring.
constexpr std::string_view kEscape = "\x1b";
// The closing brace and line feed are part of the match, so the message must be the last field of
// its line.
constexpr std::string_view kFatalPortTaken =
    "\"message\":\"listen tcp :1323: bind: address already in use\"}\n";

// Holds port 1323 on every interface, as another program would.
class PortHolder {
 public:
  // An IPv6 wildcard socket takes the port for IPv4 too while IPV6_V6ONLY is off, the usual Linux
  // default.
  PortHolder() : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(1323);
    any.sin6_addr = in6addr_any;
    const int on = 1;  // earlier agents of this process may have left TIME_WAIT behind
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Listening matters as much as binding: on Linux two sockets that both set SO_REUSEADDR can
    // share a port as long as neither listens.
    bound_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  // The constructor does not throw when the port cannot be had, so a test must check this before
  // relying on the conflict.
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A load average the kernel never writes (not-a-number, infinity, an exponent) is no
// number: the loads come from sysinfo(2), as when the file cannot be read, and the
// document is served; nothing is reported. Then the file's loads again.
TEST(AgentLifecycle, ALoadTheKernelNeverWritesIsTakenFromSysinfo) {
  ProcCopy proc(fs::path(YUNTAI_SERVICE_FIXTURES) / "nan_load", "proc");
  AgentProcess agent(Output::pipe, proc.path());
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  RawConnection c;
  const struct {
    const char* loadavg;  // nullptr: the fixture's "NaN 0.03 0.01"
    const char* not_served;
  } cases[] = {
      {nullptr, "\"loads\":[0.03"},  // what the JSON encoder would fail on
      {"nan(1) 0.5 0.5 1/123 4567\n", ",0.5,0.5]"},
      {"0.5 inf 0.5 1/123 4567\n", ",0.5]"},
      {"1e1 2 3 1/123 4567\n", ",2,3]"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.loadavg == nullptr ? "NaN" : row.loadavg);
    if (row.loadavg != nullptr) proc.write("loadavg", row.loadavg);
    c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto answer = c.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_NE(answer->body.find("\"loads\":["), std::string::npos) << answer->body;
    EXPECT_EQ(answer->body.find(row.not_served), std::string::npos) << answer->body;
  }
  EXPECT_EQ(agent.output().find("[PANIC RECOVER] "), std::string::npos) << agent.output();

  proc.write("loadavg", "0.08 0.03 0.01 1/123 4567\n");
  c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto served = c.read_answer();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200u);
  EXPECT_NE(served->body.find("\"loads\":[0.08,0.03,0.01]"), std::string::npos) << served->body;
}

// The holder is declared before the agent, so the port is taken before the agent starts and stays
// taken until it has exited.
TEST(AgentLifecycle, TakenPortGivesOneFatalLineAndExitStatus1) {
  PortHolder holder;
  ASSERT_TRUE(holder.bound());
  AgentProcess agent(Output::pipe);
  EXPECT_EQ(agent.wait_for_exit(), 1);
  const std::string& out = agent.output();
  EXPECT_EQ(count(out, "\"level\":\"FATAL\""), 1u) << out;
  EXPECT_NE(out.find(kFatalPortTaken), std::string::npos) << out;
  // The match stops at the opening quote of the line number, so edits that shift main.cpp do not
  // break it.
  EXPECT_NE(out.find("\"prefix\":\"menlou\",\"file\":\"main.cpp\",\"line\":\""), std::string::npos)
      << out;
  EXPECT_EQ(out.find("\u21e8 http server started"), std::string::npos);
  const auto banner = out.find("https://menlou.example.org\n");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_LT(banner, out.find("FATAL"));
  EXPECT_EQ(out.find(kEscape), std::string::npos) << "a pipe gets no escape sequences";
}

TEST(AgentLifecycle, PipeOutputHasNoEscapeSequences) {
  AgentProcess agent(Output::pipe);
  ASSERT_TRUE(agent.wait_until_listening());
  ASSERT_TRUE(agent.wait_for_output("\n", std::chrono::milliseconds(2000)));
  EXPECT_NE(agent.output().find("v0.1.0\n"), std::string::npos);
  EXPECT_EQ(agent.output().find(kEscape), std::string::npos) << agent.output();
}

TEST(AgentLifecycle, TerminalOutputIsColoured) {
  AgentProcess agent(Output::terminal);
  // Code 32 is green and 0 resets; below, 31 is red, 34 blue and 31;4 underlined red.
  ASSERT_TRUE(agent.wait_for_output("\u21e8 http server started on \x1b[32m[::]:1323\x1b[0m\n"))
      << agent.output();
  EXPECT_NE(agent.output().find(" \x1b[31mv0.1.0\x1b[0m\n"), std::string::npos);
  EXPECT_NE(agent.output().find("\x1b[34mhttps://menlou.example.org\x1b[0m\n"), std::string::npos);

  AgentProcess second(Output::terminal);  // the port is taken now
  EXPECT_EQ(second.wait_for_exit(), 1);
  EXPECT_NE(second.output().find("\"level\":\"\x1b[31;4mFATAL\x1b[0m\""), std::string::npos)
      << second.output();
}

TEST(AgentLifecycle, KeepsServingWhenNobodyReadsItsOutput) {
  AgentProcess agent(Output::pipe, (fs::path(YUNTAI_PROC_FIXTURES) / "bad_numbers").string());
  ASSERT_TRUE(agent.wait_until_listening());
  agent.close_output();
  for (int i = 0; i < 3; ++i) {  // each writes its probes' failure lines into the dead pipe
    const auto answer = exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
  }
  EXPECT_TRUE(agent.running());
}

// At any open-files limit the agent either serves whole answers or ends at start with
// one fatal line and exit status 1: never an abort, never a port that does not answer.
TEST(AgentLifecycle, AtAnyOpenFilesLimitServesOrEndsWithTheFatalLine) {
  for (const unsigned limit : {6u, 10u, 14u, 16u, 18u, 20u, 24u, 28u, 32u, 40u}) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' type check opens a pipe to see whether an object's memory can be
    // read; with no descriptor free for it, it reports a bad object where there is none
    // (and now stops the agent), so the sanitized build starts where it has room.
    if (limit < 9) continue;
#endif
    SCOPED_TRACE("open files " + std::to_string(limit));
    AgentProcess agent(Output::pipe, {}, limit);
    if (!agent.wait_until_listening()) {
      EXPECT_EQ(agent.wait_for_exit(), 1) << agent.output();
      EXPECT_NE(agent.output().find("\"level\":\"FATAL\""), std::string::npos) << agent.output();
      EXPECT_EQ(agent.output().find(std::string(kListeningMark)), std::string::npos);
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      const auto answer = exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
      ASSERT_TRUE(answer) << agent.output();
      EXPECT_EQ(answer->status, 200u);
      EXPECT_EQ(answer->body.find("\"mem\":{\"current\":0,\"total\":0}"), std::string::npos)
          << answer->body;
    }
    EXPECT_EQ(agent.output().find("failed:"), std::string::npos) << agent.output();
    EXPECT_TRUE(agent.running());
  }
}

}  // namespace
}  // namespace yuntai::service::testing
