#include "service/http/stack_dump.h"

#include <errno.h>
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

// Not exported: the frame is named by its place in the test program.
[[gnu::noinline]] std::string dump_from_hidden_function() {
  std::string dump = stack_dump(kStackDumpBytes);
  dump.shrink_to_fit();
  return dump;
}

#ifndef YUNTAI_STATIC
TEST(StackDump, IsCutAtTheLimit) {
  const std::string deep = dump_from_depth(80);
  EXPECT_EQ(deep.size(), kStackDumpBytes) << "80 named frames take more than the limit";
  EXPECT_NE(deep.find("dump_from_depth"), std::string::npos) << "frames are symbolised: " << deep;
  EXPECT_EQ(stack_dump(40).size(), 40u);
}
#else
// A static binary has no symbols to look up at run time: every frame is an offset.
TEST(StackDump, IsCutAtTheLimit) {
  const std::string deep = dump_from_depth(80);
  EXPECT_LE(deep.size(), kStackDumpBytes);
  EXPECT_EQ(deep.find("dump_from_depth"), std::string::npos) << deep;
  EXPECT_NE(deep.find("? (" + std::string(program_invocation_short_name) + "+0x"),
            std::string::npos)
      << deep;
  EXPECT_EQ(stack_dump(40).size(), 40u);
}
#endif

TEST(StackDump, AFrameWithoutASymbolGivesItsOffsetInTheProgram) {
  const std::string dump = dump_from_hidden_function();
  EXPECT_NE(dump.find(" ? (" + std::string(program_invocation_short_name) + "+0x"),
            std::string::npos)
      << dump;
}

}  // namespace
}  // namespace yuntai::service
