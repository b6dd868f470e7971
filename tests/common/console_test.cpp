/*
 * Pins the exact bytes of console lines, the lower-case wording of system errors and the decimal
 * form of integers.
 */
#include "common/console.h"
#include "common/system_error_text.h"

#include <gtest/gtest.h>

#include "support/stdout_capture.h"

#include <cerrno>

namespace {

// The capture must exist before console_line runs, or the line would miss it.
std::string capture(std::initializer_list<std::string_view> ops) {
  yuntai::testing::StdoutCapture out;
  yuntai::console_line(ops);
  return out.text();
}

TEST(ConsoleLine, JoinsOperandsWithOneBlankAndEndsWithLineFeed) {
  EXPECT_EQ(capture({"get uptime failed:", "no such file or directory"}),
            "get uptime failed: no such file or directory\n");
  EXPECT_EQ(capture({"服务器端口号", "1323"}), "服务器端口号 1323\n");
  // A line feed inside an operand is kept, and the closing one is still added.
  EXPECT_EQ(capture({"\n"}), "\n\n");
  // An empty operand still gets its separating blank.
  EXPECT_EQ(capture({"a", ""}), "a \n");
  // Makes a line of 4002 bytes, to show that long operands arrive whole.
  const std::string big(2000, 'x');
  EXPECT_EQ(capture({big, big}), big + " " + big + "\n");
}

TEST(SystemErrorText, IsLowerCase) {
  EXPECT_EQ(yuntai::system_error_text(ENOENT), "no such file or directory");
  EXPECT_EQ(yuntai::system_error_text(EADDRINUSE), "address already in use");
  EXPECT_EQ(yuntai::system_error_text(EMFILE), "too many open files");
}

TEST(Decimal, FormatsIntegers) {
  EXPECT_EQ(yuntai::decimal(0), "0");
  EXPECT_EQ(yuntai::decimal(1323), "1323");
  EXPECT_EQ(yuntai::decimal(-7), "-7");
}

}  // namespace
