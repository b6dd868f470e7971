// The built agent under a short mixed load, the way its users and strangers meet it at
// once: many keep-alive connections, connection churn with clients that leave halfway,
// pipelined requests, clients that send a byte at a time, and a load-average file that
// turns to a form the kernel never writes now and then, so that the loads come from
// sysinfo(2). Every request is answered, in order, with the status document, and the
// agent lives.
// Run in the tsan build too, where any race report fails the run.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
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
using namespace std::chrono_literals;

constexpr std::string_view kStatusRequest = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
constexpr std::string_view kDocumentStart = "{\"cpu\":";
constexpr std::string_view kFileLoads = "\"loads\":[0.08,0.03,0.01]";

// A copy of the proc fixture "example" whose loadavg the test switches between the
// fixture's and one that is no number (NaN), each switch whole.
class SwitchingProc {
 public:
  SwitchingProc() : copy_(fs::path(YUNTAI_PROC_FIXTURES) / "example", "load") {}
  std::string path() const { return copy_.path(); }

  void set_loads_readable(bool readable) const {
    const fs::path next = copy_.root() / "loadavg.next";
    std::ofstream(next) << (readable ? "0.08 0.03 0.01 1/123 4567\n"
                                     : "NaN 0.03 0.01 1/123 4567\n");
    fs::rename(next, copy_.root() / "loadavg");
  }

 private:
  ProcCopy copy_;
};

// Counts the answers that are not the document, and the documents with the file's loads
// and with others.
class Tally {
 public:
  void add(const std::optional<Answer>& answer) {
    ++answers_;
    if (!answer) {
      ++missing_;
    } else if (answer->status == 200 && answer->body.starts_with(kDocumentStart)) {
      ++documents_;
      if (answer->body.find(kFileLoads) == std::string::npos) ++other_loads_;
    } else {
      ++wrong_;
    }
  }
  int answers() const { return answers_; }
  int missing() const { return missing_; }
  int wrong() const { return wrong_; }
  int documents() const { return documents_; }
  int other_loads() const { return other_loads_; }

 private:
  std::atomic<int> answers_{0}, missing_{0}, wrong_{0}, documents_{0}, other_loads_{0};
};

// Several connections held open at once, each asked in turn.
void keep_alive_client(Tally& tally, int connections, int rounds) {
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int i = 0; i < connections; ++i) open.push_back(std::make_unique<RawConnection>());
  for (int round = 0; round < rounds; ++round) {
    for (auto& connection : open) {
      if (!connection->send(kStatusRequest)) {
        tally.add(std::nullopt);
        continue;
      }
      tally.add(connection->read_answer());
    }
  }
}

// A new connection for every request; every fourth one sends half a head and leaves.
void churning_client(Tally& tally, int connections) {
  for (int i = 0; i < connections; ++i) {
    RawConnection connection;
    if (i % 4 == 3) {
      connection.send(kStatusRequest.substr(0, kStatusRequest.size() / 2));
      continue;
    }
    if (!connection.send(kStatusRequest)) {
      tally.add(std::nullopt);
      continue;
    }
    tally.add(connection.read_answer());
  }
}

// Batches of requests in one write, their answers read in order.
void pipelining_client(Tally& tally, int batches, int depth) {
  RawConnection connection;
  std::string batch;
  for (int i = 0; i < depth; ++i) batch += kStatusRequest;
  for (int b = 0; b < batches; ++b) {
    if (!connection.send(batch)) {
      for (int i = 0; i < depth; ++i) tally.add(std::nullopt);
      continue;
    }
    for (int i = 0; i < depth; ++i) tally.add(connection.read_answer());
  }
}

// A byte at a time, with a pause after each.
void slow_client(Tally& tally, int requests) {
  RawConnection connection;
  for (int r = 0; r < requests; ++r) {
    bool sent = true;
    for (const char c : kStatusRequest) {
      sent = sent && connection.send(std::string_view(&c, 1));
      std::this_thread::sleep_for(1ms);
    }
    tally.add(sent ? connection.read_answer() : std::nullopt);
  }
}

TEST(AgentLoad, MixedLoadIsAnsweredWholeWhileTheAgentLives) {
  SwitchingProc proc;
  proc.set_loads_readable(true);
  AgentProcess agent(Output::pipe, proc.path());
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  Tally tally;
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) clients.emplace_back(keep_alive_client, std::ref(tally), 16, 10);
  for (int i = 0; i < 4; ++i) clients.emplace_back(churning_client, std::ref(tally), 100);
  for (int i = 0; i < 4; ++i) clients.emplace_back(pipelining_client, std::ref(tally), 10, 16);
  for (int i = 0; i < 4; ++i) clients.emplace_back(slow_client, std::ref(tally), 5);

  // While the clients run: switch the load averages, and read what the agent writes,
  // so that its output pipe never fills.
  std::atomic<bool> done{false};
  std::thread switcher([&] {
    for (int i = 0; !done; ++i) {
      proc.set_loads_readable(i % 3 != 2);
      agent.wait_for_output("\x01 never written", 5ms);
    }
  });
  for (auto& client : clients) client.join();
  done = true;
  switcher.join();

  const int expected = 8 * 16 * 10 + 4 * 75 + 4 * 10 * 16 + 4 * 5;
  EXPECT_EQ(tally.answers(), expected);
  EXPECT_EQ(tally.missing(), 0);
  EXPECT_EQ(tally.wrong(), 0);
  EXPECT_GT(tally.documents() - tally.other_loads(), 0);
  EXPECT_GT(tally.other_loads(), 0) << "no loads from sysinfo: the switch did not show";
  RecordProperty("documents", tally.documents());
  RecordProperty("other_loads", tally.other_loads());

  proc.set_loads_readable(true);
  const auto after = exchange(kStatusRequest);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200u);
  EXPECT_TRUE(agent.running());
}

}  // namespace
}  // namespace yuntai::service::testing
