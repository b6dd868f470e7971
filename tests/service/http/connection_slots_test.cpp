#include "service/http/connection_slots.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace yuntai::service {
namespace {

TEST(ConnectionSlots, TakesUpToItsCapacityAndTakesAgainWhatIsGivenBack) {
  ConnectionSlots slots(2);
  EXPECT_TRUE(slots.try_take());
  EXPECT_TRUE(slots.try_take());
  EXPECT_FALSE(slots.try_take());
  slots.give_back();
  EXPECT_TRUE(slots.try_take());
  EXPECT_FALSE(slots.try_take());
}

TEST(ConnectionSlots, CapacityIsTheLimitLessTheOpenDescriptorsAndTheReserve) {
  const struct {
    const char* name;
    std::size_t limit, open, capacity;
  } cases[] = {
      {"room to spare", 1024, 30, 1024 - 30 - kDescriptorReserve},
      {"one slot", 40, 31, 1},
      {"no room left still serves one", 40, 32, 1},
      {"limit below what is open", 16, 30, 1},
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
