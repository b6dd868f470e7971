// The running agent on the head limit: counted over every byte of the head whatever the
// reads take at once, and the head budget, which turns away a flood of huge stalled
// heads while ordinary clients are served.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "raw_http.h"
#include "support/sized_heads.h"

namespace yuntai::service::testing {
namespace {

using std::chrono::milliseconds;
using yuntai::testing::kHeadLimit;
using yuntai::testing::sized_head;
using yuntai::testing::status_target_of;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(30);

std::string head_of(std::size_t total, std::string_view target = "/") {
  return sized_head(total, "one filler field", target);
}

void expect_answer_then_close(RawConnection& connection, unsigned status) {
  const auto answer = connection.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, status);
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_TRUE(connection.closed_by_server());
  EXPECT_FALSE(connection.read_answer()) << "a second answer";
}

class AgentHeadLimit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(agent_.wait_until_listening()) << agent_.output(); }

  AgentProcess agent_;
};

// Every case of the head limit in one table: heads at the limit and one byte over in
// the shapes that show how a parser counts what it takes a read at a time, sent whole,
// with the request line on its own first, or behind a large head on the same
// connection, whose reads bring part of the next.
TEST_F(AgentHeadLimit, HeadLimitHoldsForEveryByteOfTheHead) {
  enum class Sending { whole, line_first, behind_a_large_head };
  struct Case {
    std::string name;
    std::string head;
    Sending sending;
    unsigned status;
  };
  const auto status_for = [](std::size_t total) { return total <= kHeadLimit ? 200u : 431u; };
  std::vector<Case> cases;
  for (const char* shape : {"long first field", "short fields first"}) {
    for (const Sending sending : {Sending::whole, Sending::behind_a_large_head}) {
      for (const std::size_t total : {kHeadLimit, kHeadLimit + 1}) {
        cases.push_back({std::string(shape) + ", " + std::to_string(total) + " bytes",
                         sized_head(total, shape), sending, status_for(total)});
      }
    }
  }
  const struct {
    const char* name;
    std::size_t total, target;
    Sending sending;
  } long_lines[] = {
      {"at the limit, short line", kHeadLimit, 2, Sending::whole},
      {"one byte over, short line", kHeadLimit + 1, 2, Sending::whole},
      {"at the limit, line sent first", kHeadLimit, 2, Sending::line_first},
      {"one byte over, line sent first", kHeadLimit + 1, 2, Sending::line_first},
      {"at the limit, 600 KB line", kHeadLimit, 600'000, Sending::whole},
      {"one byte over, 600 KB line", kHeadLimit + 1, 600'000, Sending::whole},
      {"one byte over, 600 KB line sent first", kHeadLimit + 1, 600'000, Sending::line_first},
  };
  for (const auto& l : long_lines) {
    cases.push_back(
        {l.name, head_of(l.total, status_target_of(l.target)), l.sending, status_for(l.total)});
  }
  // Empty lines before the request line are bytes of the head; endless ones never
  // get past the limit.
  const auto empty_lines = [](std::size_t bytes) {
    std::string lines;
    for (std::size_t i = 0; i < bytes / 2; ++i) lines += "\r\n";
    return lines;
  };
  for (const std::size_t total : {kHeadLimit, kHeadLimit + 1}) {
    cases.push_back({"100 KB of empty lines first, " + std::to_string(total) + " bytes",
                     empty_lines(100'000) + head_of(total - 100'000), Sending::whole,
                     status_for(total)});
  }
  cases.push_back(
      {"empty lines alone, past the limit", empty_lines(kHeadLimit + 2), Sending::whole, 431});
  cases.push_back({"1 KiB under", head_of(kHeadLimit - 1024), Sending::whole, 200});
  cases.push_back({"8 KiB over", head_of(kHeadLimit + 8192), Sending::whole, 431});

  // Behind a large head, a request's first parse finds what the reads before brought.
  const std::string large =
      "GET /x HTTP/1.1\r\nHost: a\r\nX-Filler: " + std::string(60'000, 'b') + "\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection;
    if (c.sending == Sending::line_first) {
      const auto line_end = c.head.find("\r\n") + 2;
      ASSERT_TRUE(connection.send(c.head.substr(0, line_end)));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // so that it is read alone
      connection.send(c.head.substr(line_end));
    } else {
      connection.send((c.sending == Sending::behind_a_large_head ? large : "") + c.head);
    }
    if (c.sending == Sending::behind_a_large_head) {
      const auto first = connection.read_answer();
      ASSERT_TRUE(first);
      EXPECT_EQ(first->status, 404u);
    }
    if (c.status == 431) {
      expect_answer_then_close(connection, 431);
    } else {
      const auto answer = connection.read_answer();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, c.status);
    }
  }
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n")->status, 200u);
}

// Many clients that each send 300 KB of head and stall need more than the budget: some
// are answered 431 and closed, while an ordinary client is served, and what the
// stalled ones held comes back when they go.
TEST_F(AgentHeadLimit, HugeStalledHeadsAreTurnedAwayOnceTheBudgetIsSpent) {
  const std::string stalled_head =
      "GET / HTTP/1.1\r\nHost: a\r\nX-Filler: " + std::string(300'000, 'f');
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 200; ++i) {
    flood.push_back(std::make_unique<RawConnection>());
    ASSERT_TRUE(flood.back()->connected());
    flood.back()->send(stalled_head);
  }

  RawConnection* refused = nullptr;
  for (const auto give_up = Clock::now() + kPatience; !refused && Clock::now() < give_up;) {
    for (const auto& connection : flood) {
      if (connection->closed_by_server(milliseconds(0))) {
        refused = connection.get();
        break;
      }
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(refused) << "no stalled head was turned away";
  const auto answer = refused->read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 431u);
  EXPECT_EQ(answer->header("connection"), "close");

  // A head of 4 KiB fits in the floor every connection has, however spent the budget.
  EXPECT_EQ(exchange(head_of(4 << 10, status_target_of(2)))->status, 200u);

  flood.clear();
  unsigned status = 0;
  for (const auto give_up = Clock::now() + kPatience; status != 200 && Clock::now() < give_up;) {
    const auto full = exchange(head_of(kHeadLimit, status_target_of(2)));
    status = full ? full->status : 0;
    if (status != 200) std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(status, 200u) << "the budget did not come back";
  EXPECT_TRUE(agent_.running());
}

}  // namespace
}  // namespace yuntai::service::testing
