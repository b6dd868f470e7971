// The slot table: whom a client waiting for room takes it from, each clause of the rule
// a case; how a slot taken comes back; how clients are grouped and slots counted.

#include "service/http/connection_slots.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace yuntai::service {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

constexpr std::chrono::milliseconds kNever = std::chrono::hours(1);

ClientKey key(const char* address) { return client_key_of(make_address(address)); }

// A connection as the slots see it: it records being asked to give way.
struct FakeConnection final : GivesWay {
  FakeConnection(ConnectionSlots& slots, const char* source, int fd = -1)
      : slot(slots, key(source), fd, *this) {}
  void give_way(bool at_once) override { asked = at_once ? 2 : 1; }
  // Each answer done moves it to the back of the silent.
  void answer(int times = 1) {
    for (int i = 0; i < times; ++i) {
      slot.handling();
      slot.writing();
      slot.done();
    }
  }
  ConnectionSlot slot;
  int asked = 0;  // 1: to finish and drain, 2: at once
};

// One case of the rule: the connections present, longest silent first, and a waiter.
struct Crowd {
  const char* source;
  int answers;  // -1: being handled; -2: writing an answer
};

struct RuleCase {
  const char* name;
  std::size_t capacity;
  std::vector<Crowd> crowd;
  Waiter waiter;
  std::chrono::milliseconds floor, patience;
  Verdict::Kind kind;
  int victim = -1;  // the index in `crowd` taken
};

TEST(ConnectionSlots, EachClauseOfTheRule) {
  const Waiter asked_c{key("10.0.3.1"), 0ms, true};
  const Waiter silent_c{key("10.0.3.1"), 0ms, false};
  const Waiter patient_c{key("10.0.3.1"), 2h, true};
  const Waiter from_a{key("10.0.1.9"), 0ms, true};
  const Waiter long_silent_a{key("10.0.1.9"), 2h, false};
  const Waiter long_asked_a{key("10.0.1.9"), 2h, true};
  // A holds five of six slots: over the least share of 4 (6 slots for 3 groups give 2).
  const std::vector<Crowd> a_over = {{"10.0.2.1", 9}, {"10.0.1.1", 9}, {"10.0.1.2", 9},
                                     {"10.0.1.3", 9}, {"10.0.1.4", 9}, {"10.0.1.5", 9}};
  // Four groups of one: none over its share.
  const std::vector<Crowd> spread = {
      {"10.0.4.1", 5}, {"10.0.5.1", 0}, {"10.0.6.1", 1}, {"10.0.7.1", 0}};
  const std::vector<Crowd> spread_answered = {
      {"10.0.4.1", 5}, {"10.0.5.1", 1}, {"10.0.6.1", 4}, {"10.0.7.1", 2}};
  const RuleCase cases[] = {
      {"a free slot admits", 7, a_over, silent_c, 0ms, 0ms, Verdict::admit},
      // Though they all spoke just now: there is no grace for a group over its share.
      {"a group under its share takes from the one over it", 6, a_over, asked_c, 0ms, kNever,
       Verdict::take, 1},
      {"a silent waiter under its share too", 6, a_over, silent_c, 0ms, kNever, Verdict::take, 1},
      {"a group at or under its share is never taken from, though silent longest",
       6,
       {{"10.0.2.1", 0},
        {"10.0.1.1", 9},
        {"10.0.1.2", 9},
        {"10.0.1.3", 9},
        {"10.0.1.4", 9},
        {"10.0.1.5", 9}},
       asked_c,
       0ms,
       kNever,
       Verdict::take,
       1},
      {"the largest group over its share first",
       12,
       {{"10.0.2.1", 9},
        {"10.0.2.2", 9},
        {"10.0.2.3", 9},
        {"10.0.2.4", 9},
        {"10.0.2.5", 9},
        {"10.0.1.1", 9},
        {"10.0.1.2", 9},
        {"10.0.1.3", 9},
        {"10.0.1.4", 9},
        {"10.0.1.5", 9},
        {"10.0.1.6", 9},
        {"10.0.1.7", 9}},
       asked_c,
       0ms,
       kNever,
       Verdict::take,
       5},
      {"a group over its share, though not the largest, turns its own over",
       12,
       {{"10.0.2.1", 9},
        {"10.0.2.2", 9},
        {"10.0.2.3", 9},
        {"10.0.2.4", 9},
        {"10.0.2.5", 9},
        {"10.0.1.1", 9},
        {"10.0.1.2", 9},
        {"10.0.1.3", 9},
        {"10.0.1.4", 9},
        {"10.0.1.5", 9},
        {"10.0.1.6", 9},
        {"10.0.3.1", 9}},
       Waiter{key("10.0.2.9"), 0ms, true},
       0ms,
       kNever,
       Verdict::take,
       0},
      {"connections silent for less than the floor are spared", 6, a_over, asked_c, kNever, kNever,
       Verdict::wait},
      {"the largest group's waiter takes its own longest silent", 6, a_over, from_a, 0ms, kNever,
       Verdict::take, 1},
      {"the largest group's waiter that asked waits while none qualifies", 6, a_over, long_asked_a,
       kNever, 0ms, Verdict::wait},
      {"the largest group's waiter silent for the floor is turned away", 6, a_over, long_silent_a,
       kNever, 0ms, Verdict::turn_away},
      {"no group over its share: one that asked takes one that never asked", 4, spread, asked_c,
       0ms, kNever, Verdict::take, 1},
      {"no group over its share: one that asked waits its patience", 4, spread_answered, asked_c,
       0ms, kNever, Verdict::wait},
      {"no group over its share: after its patience, in victim order", 4, spread_answered,
       patient_c, 0ms, 1s, Verdict::take, 1},
      {"no group over its share: with others behind it, it need not wait", 4, spread_answered,
       Waiter{key("10.0.3.1"), 0ms, true, true}, 0ms, kNever, Verdict::take, 1},
      {"no group over its share: a silent waiter is turned away after the floor", 4,
       spread_answered, Waiter{key("10.0.3.1"), 2h, false}, 1h, kNever, Verdict::turn_away},
      {"a writer making progress is passed over for one silent longer",
       4,
       {{"10.0.4.1", -1}, {"10.0.6.1", 3}, {"10.0.5.1", -2}, {"10.0.7.1", -1}},
       patient_c,
       0ms,
       1s,
       Verdict::take,
       1},
      {"a stalled writer is taken when it is the longest silent",
       4,
       {{"10.0.4.1", -2}, {"10.0.5.1", 3}, {"10.0.6.1", -1}, {"10.0.7.1", -1}},
       patient_c,
       0ms,
       1s,
       Verdict::take,
       0},
      {"one being handled is never taken",
       4,
       {{"10.0.4.1", -1}, {"10.0.5.1", -1}, {"10.0.6.1", -1}, {"10.0.7.1", -1}},
       patient_c,
       0ms,
       0ms,
       Verdict::wait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    ConnectionSlots slots(io, c.capacity, c.floor, c.patience);
    std::vector<std::unique_ptr<FakeConnection>> present;
    for (const Crowd& one : c.crowd) {
      present.push_back(std::make_unique<FakeConnection>(slots, one.source));
      if (one.answers > 0) present.back()->answer(one.answers);
      if (one.answers == -1) present.back()->slot.handling();
      if (one.answers == -2) {
        present.back()->slot.handling();
        present.back()->slot.writing();
      }
    }
    const Verdict verdict = slots.judge(c.waiter);
    EXPECT_EQ(verdict.kind, c.kind);
    if (c.victim >= 0) {
      EXPECT_EQ(verdict.victim, &present[static_cast<std::size_t>(c.victim)]->slot);
    }
  }
}

// Within one group: never asked since accept, then answered fewer than three times,
// then the rest, the longest silent first in each.
TEST(ConnectionSlots, VictimsComeInClassOrderThenLongestSilentFirst) {
  boost::asio::io_context io;
  ConnectionSlots slots(io, 4, 0ms, kNever);
  FakeConnection many(slots, "10.0.1.1"), rest(slots, "10.0.1.2"), few(slots, "10.0.1.3"),
      never(slots, "10.0.1.4");
  many.answer(5);
  rest.answer(3);  // silent for less time than `many`
  few.answer(2);
  const Waiter waiter{key("10.0.1.9"), 0ms, true};
  std::vector<std::unique_ptr<FakeConnection>> refills;
  for (FakeConnection* expected : {&never, &few, &many, &rest}) {
    const Verdict verdict = slots.judge(waiter);
    ASSERT_EQ(verdict.kind, Verdict::take);
    EXPECT_EQ(verdict.victim, &expected->slot);
    slots.take(*verdict.victim);
    expected->slot.draining();  // as its connection does: its slot comes back
    // The table full again, with a connection that is never taken.
    refills.push_back(std::make_unique<FakeConnection>(slots, "10.0.1.7"));
    refills.back()->slot.handling();
  }
}

// Connected sockets whose peers are loopback addresses of the test's choosing.
class Peers {
 public:
  Peers() : acceptor_(io_, tcp::endpoint(make_address("127.0.0.1"), 0)) {}
  boost::asio::io_context& io() { return io_; }

  // A server-side socket whose peer is `source`; its client's descriptor in `client`.
  tcp::socket& from(const char* source, int* client = nullptr) {
    clients_.push_back(std::make_unique<tcp::socket>(io_));
    clients_.back()->open(tcp::v4());
    clients_.back()->bind(tcp::endpoint(make_address(source), 0));
    clients_.back()->connect(acceptor_.local_endpoint());
    if (client) *client = clients_.back()->native_handle();
    servers_.push_back(std::make_unique<tcp::socket>(io_));
    acceptor_.accept(*servers_.back());
    return *servers_.back();
  }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<tcp::socket>> clients_, servers_;
};

// A connection whose socket holds a request it has not read is not silent: the agent
// is behind, not its client.
TEST(ConnectionSlots, AnUnreadRequestIsNotSilence) {
  Peers peers;
  ConnectionSlots slots(peers.io(), 2, 0ms, kNever);
  int client = -1;
  FakeConnection behind(slots, "127.0.1.1", peers.from("127.0.1.1", &client).native_handle());
  FakeConnection quiet(slots, "127.0.1.2", peers.from("127.0.1.2").native_handle());
  ASSERT_EQ(::send(client, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
  for (int i = 0; i < 100; ++i) {  // until loopback has delivered it
    const Verdict verdict = slots.judge({key("127.0.1.3"), 0ms, true});
    if (verdict.victim == &quiet.slot) break;
    ::usleep(1000);
  }
  EXPECT_EQ(slots.judge({key("127.0.1.3"), 0ms, true}).victim, &quiet.slot);
}

// An answered connection on a real socket, every byte it was sent delivered, has
// nothing to lose: it is closed at once rather than drained.
TEST(ConnectionSlots, AnAnsweredConnectionWithAllDeliveredClosesAtOnce) {
  Peers peers;
  ConnectionSlots slots(peers.io(), 1, 0ms, kNever);
  tcp::socket& socket = peers.from("127.0.1.1");
  FakeConnection answered(slots, "127.0.1.1", socket.native_handle());
  ASSERT_EQ(::send(socket.native_handle(), "HTTP/1.1 404", 12, MSG_NOSIGNAL), 12);
  answered.answer();
  Verdict verdict;
  for (int i = 0; i < 100; ++i) {  // until loopback has acknowledged it
    verdict = slots.judge({key("127.0.1.2"), 2h, true});
    ASSERT_EQ(verdict.kind, Verdict::take);
    int queued = -1;
    ::ioctl(socket.native_handle(), SIOCOUTQ, &queued);
    if (queued == 0) break;
    ::usleep(1000);
  }
  EXPECT_TRUE(slots.take(*verdict.victim));
  EXPECT_EQ(answered.asked, 2);
  EXPECT_EQ(slots.taken(), 0u);
}

// A connection that never asked and holds nothing unread is closed at once, its slot
// back now; any other finishes and drains, and its slot comes back when the drain
// starts, while the drains fit in the reserve, else when it ends. Meanwhile no second
// connection is taken for the same room.
TEST(ConnectionSlots, ATakenSlotComesBackAtOnceOrWhenItsConnectionDrains) {
  boost::asio::io_context io;
  ConnectionSlots slots(io, 4, 0ms, 0ms);
  auto never = std::make_unique<FakeConnection>(slots, "10.0.1.1");
  std::vector<std::unique_ptr<FakeConnection>> answered;
  for (const char* source : {"10.0.1.2", "10.0.1.3", "10.0.1.4"}) {
    answered.push_back(std::make_unique<FakeConnection>(slots, source));
    answered.back()->answer();
  }
  const Waiter waiter{key("10.0.1.9"), 2h, true};

  Verdict verdict = slots.judge(waiter);
  ASSERT_EQ(verdict.victim, &never->slot);
  EXPECT_TRUE(slots.take(*verdict.victim));
  EXPECT_EQ(never->asked, 2);
  EXPECT_EQ(slots.taken(), 3u);
  never.reset();  // its task ends; the slot is not given back twice
  EXPECT_EQ(slots.taken(), 3u);

  answered.push_back(std::make_unique<FakeConnection>(slots, "10.0.1.5"));
  answered.back()->answer();
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    verdict = slots.judge(waiter);
    ASSERT_EQ(verdict.victim, &answered[i]->slot);
    EXPECT_FALSE(slots.take(*verdict.victim));
    EXPECT_EQ(answered[i]->asked, 1);
    EXPECT_TRUE(answered[i]->slot.taken_away());
    EXPECT_EQ(slots.judge(waiter).kind, Verdict::wait) << "a second taken for one room";
    answered[i]->slot.draining();
    const bool in_reserve = i < kDrainsInReserve;
    EXPECT_EQ(slots.taken(), in_reserve ? 3u : 4u);
    if (!in_reserve) {
      answered[i].reset();  // the drain ended
      EXPECT_EQ(slots.taken(), 3u);
    }
    answered.push_back(std::make_unique<FakeConnection>(slots, "10.0.1.6"));
    answered.back()->answer();
  }
}

TEST(ConnectionSlots, ClientsCountByIpv4Slash24OrIpv6Slash64) {
  const struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.200", true},
      {"192.0.2.1", "192.0.3.1", false},
      {"192.0.2.1", "::ffff:192.0.2.9", true},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::ffff:0.0.0.1", "::1", false},
      {"0.0.0.1", "::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    EXPECT_EQ(key(c.a) == key(c.b), c.same);
  }
}

TEST(ConnectionSlots, CapacityIsTheLimitLessTheOpenDescriptorsAndTheReserve) {
  const struct {
    const char* name;
    std::size_t limit, open, capacity;
  } cases[] = {
      {"room to spare", 1024, 30, 1024 - 30 - kDescriptorReserve},
      {"one slot", 40, 31, 1},
      {"no room left", 40, 32, 0},
      {"limit below what is open", 16, 30, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::capacity_within(c.limit, c.open), c.capacity);
  }
}

TEST(ConnectionSlots, CountsTheDescriptorsOpenNow) {
  const std::size_t before = detail::open_descriptor_count();
  const int extra = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(extra, 0);
  EXPECT_EQ(detail::open_descriptor_count(), before + 1);
  ::close(extra);
  EXPECT_EQ(detail::open_descriptor_count(), before);
}

}  // namespace
}  // namespace yuntai::service
