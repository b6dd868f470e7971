#include "service/http/stack_dump.h"

#include <gtest/gtest.h>

#include "service/http/panic_recovery.h"

// Outside any anonymous namespace, so that its frames carry an exported name.
[[gnu::noinline]] std::string dump_from_depth(int depth) {
  if (depth == 0) return yuntai::service::stack_dump(yuntai::service::kStackDumpBytes);
  std::string dump = dump_from_depth(depth - 1);
  dump.shrink_to_fit();  // work after the call keeps the frame
  return dump;
}

namespace yuntai::service {
namespace {

TEST(StackDump, IsCutAtTheLimit) {
  const std::string deep = dump_from_depth(80);
  EXPECT_EQ(deep.size(), kStackDumpBytes) << "80 named frames take more than the limit";
  EXPECT_NE(deep.find("dump_from_depth"), std::string::npos) << "frames are symbolised: " << deep;
  EXPECT_EQ(stack_dump(40).size(), 40u);
}

}  // namespace
}  // namespace yuntai::service
