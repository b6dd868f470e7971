#include "service/http/connection_slots.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace yuntai::service {
namespace {

using boost::asio::ip::tcp;

// Room is made by the connection silent longest: a request handled moves its
// connection to the back, and one being handled is never chosen.
TEST(ConnectionSlots, RoomComesFromTheConnectionSilentLongestNotBeingHandled) {
  boost::asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  for (int i = 0; i < 3; ++i) {
    sockets.push_back(std::make_unique<tcp::socket>(io));
    sockets.back()->open(tcp::v4());
  }
  ConnectionSlots slots(io, 3, std::chrono::milliseconds(0));
  auto a = std::make_unique<ConnectionSlot>(slots, *sockets[0]);
  ConnectionSlot b(slots, *sockets[1]);
  ConnectionSlot c(slots, *sockets[2]);
  EXPECT_TRUE(slots.full());

  a->handling();
  a->done();  // a spoke last; b is now silent longest
  c.handling();
  ASSERT_TRUE(slots.make_room());
  EXPECT_TRUE(b.evicted());
  EXPECT_FALSE(sockets[1]->is_open());
  EXPECT_EQ(slots.taken(), 2u);

  ASSERT_TRUE(slots.make_room());  // c is being handled: a goes
  EXPECT_TRUE(a->evicted());
  EXPECT_FALSE(slots.make_room());
  EXPECT_TRUE(sockets[2]->is_open());
  a.reset();  // an evicted slot was given back already
  EXPECT_EQ(slots.taken(), 1u);
  c.writing();
  c.done();
  EXPECT_TRUE(slots.make_room());
  EXPECT_EQ(slots.taken(), 0u);
}

// Connected sockets whose peers are loopback addresses of the test's choosing.
class Peers {
 public:
  Peers() : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}
  boost::asio::io_context& io() { return io_; }

  // A server-side socket whose peer is `source`.
  tcp::socket& from(const char* source) {
    clients_.push_back(std::make_unique<tcp::socket>(io_));
    clients_.back()->open(tcp::v4());
    clients_.back()->bind(tcp::endpoint(boost::asio::ip::make_address(source), 0));
    clients_.back()->connect(acceptor_.local_endpoint());
    servers_.push_back(std::make_unique<tcp::socket>(io_));
    acceptor_.accept(*servers_.back());
    return *servers_.back();
  }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<tcp::socket>> clients_, servers_;
};

// The address that holds the most connections gives up one first, even when another
// address's connection has been silent longer; among equals, the one that came first.
TEST(ConnectionSlots, RoomComesFirstFromTheAddressHoldingTheMost) {
  Peers peers;
  ConnectionSlots slots(peers.io(), 3, std::chrono::milliseconds(0));
  ConnectionSlot lone(slots, peers.from("127.0.0.2"));
  ConnectionSlot first_of_two(slots, peers.from("127.0.0.3"));
  ConnectionSlot second_of_two(slots, peers.from("127.0.0.3"));
  ASSERT_TRUE(slots.make_room());
  EXPECT_TRUE(first_of_two.evicted());
  EXPECT_FALSE(lone.evicted());
  ASSERT_TRUE(slots.make_room());  // one each now: the address that had one first
  EXPECT_TRUE(lone.evicted());
  EXPECT_FALSE(second_of_two.evicted());
}

// Within the grace period nobody qualifies. A connection writing its answer makes room
// only when no idle one qualifies, and then only by closing once its answer is out, or
// at once when it has stalled for another grace period since.
TEST(ConnectionSlots, NewcomersAndWritersHaveTheirChance) {
  boost::asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  for (int i = 0; i < 2; ++i) {
    sockets.push_back(std::make_unique<tcp::socket>(io));
    sockets.back()->open(tcp::v4());
  }
  {
    ConnectionSlots patient(io, 2, std::chrono::hours(1));
    ConnectionSlot fresh(patient, *sockets[0]);
    EXPECT_FALSE(patient.make_room());
    EXPECT_FALSE(fresh.evicted());
    EXPECT_FALSE(fresh.closing());
  }
  ConnectionSlots slots(io, 2, std::chrono::milliseconds(0));
  ConnectionSlot writer(slots, *sockets[0]);
  ConnectionSlot idle(slots, *sockets[1]);
  writer.handling();
  writer.writing();  // stalled longer than `idle` has been silent
  ASSERT_TRUE(slots.make_room());
  EXPECT_TRUE(idle.evicted());
  EXPECT_FALSE(slots.make_room());  // asked to close after its answer: no room yet
  EXPECT_TRUE(writer.closing());
  EXPECT_FALSE(writer.evicted());
  EXPECT_EQ(slots.taken(), 1u);
  writer.progress();
  writer.done();
  EXPECT_TRUE(writer.closing()) << "a connection asked to close became idle again";
  ASSERT_TRUE(slots.make_room());  // it stalled again: closed at once
  EXPECT_TRUE(writer.evicted());
  EXPECT_EQ(slots.taken(), 0u);
}

TEST(ConnectionSlots, ClientsCountByIpv4AddressOrIpv6Prefix) {
  using boost::asio::ip::make_address;
  const struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
      {"192.0.2.1", "::ffff:192.0.2.1", true},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::ffff:0.0.0.1", "::1", false},
      {"0.0.0.1", "::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    EXPECT_EQ(client_key_of(make_address(c.a)) == client_key_of(make_address(c.b)), c.same);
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
