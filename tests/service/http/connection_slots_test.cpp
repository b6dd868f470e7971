#include "service/http/connection_slots.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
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
  ConnectionSlots slots(io, 3);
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
  c.done();
  EXPECT_TRUE(slots.make_room());
  EXPECT_EQ(slots.taken(), 0u);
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
