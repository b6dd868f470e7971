// The agent serving many connections at once: a sampling that hangs holds up nobody
// else, and at the open-files limit silent connections make room for new clients,
// whose status answers keep every figure.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "proc_copy.h"
#include "raw_http.h"

#ifndef YUNTAI_PROC_FIXTURES
#error "YUNTAI_PROC_FIXTURES must name tests/status/fixtures"
#endif

namespace yuntai::service::testing {
namespace {

namespace fs = std::filesystem;

// The figures of the proc fixture "example", as the first status document shows them.
constexpr std::string_view kExampleMemory = "\"mem\":{\"current\":3584000000,\"total\":8192000000}";
constexpr std::string_view kExampleLoads = "\"loads\":[0.08,0.03,0.01]";
constexpr std::string_view kExampleTraffic = "\"netTraffic\":{\"sent\":3050,\"recv\":6100,";
// Every metric failure line names what failed so.
constexpr std::string_view kFailureMark = "failed:";

// A copy of the proc fixture "example" whose net/dev, when asked for, is a FIFO: a
// sampling that reads it waits until the test writes the text.
class ProcWithFifo {
 public:
  ProcWithFifo()
      : copy_(fs::path(YUNTAI_PROC_FIXTURES) / "example", "parallel"),
        net_dev_(copy_.replace_with_fifo("net/dev", fifo_made_)) {}
  ~ProcWithFifo() {
    if (writer_ >= 0) ::close(writer_);
  }

  bool fifo_made() const { return fifo_made_; }
  std::string path() const { return copy_.path(); }

  // Opens the writing end once a reader has it open, that is once a sampling is
  // reading net/dev; that reader then waits for the text.
  bool open_when_read(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while ((writer_ = ::open(fifo_path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Writes the net/dev text and closes, which ends the reader's file.
  bool write_and_close() {
    const bool written =
        ::write(writer_, net_dev_.data(), net_dev_.size()) == static_cast<ssize_t>(net_dev_.size());
    ::close(writer_);
    writer_ = -1;
    return written;
  }

 private:
  fs::path fifo_path() const { return copy_.root() / "net" / "dev"; }

  ProcCopy copy_;
  bool fifo_made_ = false;  // before net_dev_, whose start sets it
  std::string net_dev_;
  int writer_ = -1;
};

// The status request's connection either shares the accept loop's thread or, behind
// one other connection, has a thread to itself, where it may sample at once.
TEST(AgentParallel, ConnectionsAreAnsweredWhileASamplingHangs) {
  for (const int earlier : {0, 1}) {
    SCOPED_TRACE(std::to_string(earlier) + " connection(s) before the status request's");
    ProcWithFifo proc;
    ASSERT_TRUE(proc.fifo_made());
    AgentProcess agent(Output::pipe, proc.path());
    ASSERT_TRUE(agent.wait_until_listening()) << agent.output();
    std::vector<std::unique_ptr<RawConnection>> before;
    for (int i = 0; i < earlier; ++i) {
      before.push_back(std::make_unique<RawConnection>());
      ASSERT_TRUE(before.back()->send("GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n"));
      ASSERT_TRUE(before.back()->read_answer());
    }

    RawConnection status;
    ASSERT_TRUE(status.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(proc.open_when_read(std::chrono::seconds(20))) << "no sampling read net/dev";

    // The sampling now waits for net/dev; 32 fresh connections must not wait with it.
    constexpr int kFresh = 32;
    std::vector<std::unique_ptr<RawConnection>> fresh;
    for (int i = 0; i < kFresh; ++i) {
      fresh.push_back(std::make_unique<RawConnection>());
      ASSERT_TRUE(fresh.back()->send("GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n"));
    }
    for (int i = 0; i < kFresh; ++i) {
      SCOPED_TRACE("fresh connection " + std::to_string(i));
      const auto answer = fresh[i]->read_answer();
      ASSERT_TRUE(answer) << "held up by a sampling it did not ask for";
      EXPECT_EQ(answer->status, 404u);
    }

    // Only now does the sampling get its file, and the status request its answer.
    ASSERT_TRUE(proc.write_and_close());
    const auto answer = status.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_NE(answer->body.find(kExampleTraffic), std::string::npos) << answer->body;
  }
}

// A connection that asked for a snapshot may have been moved to where snapshots are
// answered; its next request for anything else still does not wait for a sampling,
// and it can ask for a snapshot again afterwards.
TEST(AgentParallel, AConnectionThatAskedForASnapshotIsNotHeldUpByAnotherSampling) {
  ProcWithFifo proc;
  ASSERT_TRUE(proc.fifo_made());
  AgentProcess agent(Output::pipe, proc.path());
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  // The first connection shares the accept loop's thread, so it is moved.
  RawConnection asked;
  ASSERT_TRUE(asked.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(proc.open_when_read(std::chrono::seconds(20))) << "no sampling read net/dev";
  ASSERT_TRUE(proc.write_and_close());
  ASSERT_EQ(asked.read_answer()->status, 200u);

  // One sampling hangs, wherever it runs, and a second status request waits for it
  // where queued snapshots are taken.
  RawConnection hanging, queued;
  ASSERT_TRUE(hanging.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(proc.open_when_read(std::chrono::seconds(20))) << "no second sampling";
  ASSERT_TRUE(queued.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("request " + std::to_string(i) + " for something else");
    ASSERT_TRUE(asked.send("GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n"));
    const auto answer = asked.read_answer();
    ASSERT_TRUE(answer) << "held up by a sampling it did not ask for";
    EXPECT_EQ(answer->status, 404u);
  }
  for (RawConnection* waiting : {&hanging, &queued}) {
    ASSERT_TRUE(proc.write_and_close());
    ASSERT_EQ(waiting->read_answer()->status, 200u);
    if (waiting == &hanging) {
      ASSERT_TRUE(proc.open_when_read(std::chrono::seconds(20))) << "no queued sampling";
    }
  }

  ASSERT_TRUE(asked.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(proc.open_when_read(std::chrono::seconds(20))) << "no third sampling";
  ASSERT_TRUE(proc.write_and_close());
  const auto again = asked.read_answer();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200u);
  EXPECT_NE(again->body.find(kExampleTraffic), std::string::npos) << again->body;
}

// More silent clients than the limit has descriptors for: each new client takes the slot
// of a connection silent for a second, the first of the crowd first, and its
// status answers keep every figure; no accept failed, so no accept line is written.
TEST(AgentParallel, AtTheOpenFilesLimitSilentConnectionsMakeRoomForNewClients) {
  constexpr unsigned kOpenFiles = 64;
  const std::string example = fs::path(YUNTAI_PROC_FIXTURES) / "example";
  AgentProcess agent(Output::pipe, example, kOpenFiles);
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (unsigned i = 0; i < 3 * kOpenFiles; ++i) {
    crowd.push_back(std::make_unique<RawConnection>());
    ASSERT_TRUE(crowd.back()->connected());
  }
  // The system hands a silent connection to the agent about a second after its
  // connect; until then the crowd takes no slot.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("new client " + std::to_string(i));
    RawConnection newcomer;
    ASSERT_TRUE(newcomer.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    const auto answer = newcomer.read_answer();
    ASSERT_TRUE(answer) << agent.output();
    EXPECT_EQ(answer->status, 200u);
    EXPECT_NE(answer->body.find(kExampleMemory), std::string::npos) << answer->body;
    EXPECT_NE(answer->body.find(kExampleLoads), std::string::npos) << answer->body;
    EXPECT_NE(answer->body.find(kExampleTraffic), std::string::npos) << answer->body;
  }
  // The room came from the crowd. Which of it went first is the one the system handed
  // over first, and the system hands over silent connections that connected within
  // the same moment in no set order.
  std::size_t closed = 0;
  for (const auto& silent : crowd) closed += silent->closed_by_server(std::chrono::milliseconds(0));
  EXPECT_GT(closed, 0u);
  EXPECT_EQ(agent.output().find(kFailureMark), std::string::npos) << agent.output();
  EXPECT_EQ(agent.output().find("Accept error"), std::string::npos) << agent.output();
  EXPECT_TRUE(agent.running());
}

}  // namespace
}  // namespace yuntai::service::testing
