/*
 * Writes one message through a log named "menlou" and compares all of standard output, so a
 * missing separator, a second line feed or any added text would fail.
 */
#include "service/log/server_error_log.h"

#include <gtest/gtest.h>

#include "support/stdout_capture.h"

namespace yuntai::service {
namespace {

using yuntai::testing::StdoutCapture;

TEST(ServerErrorLog, PrefixColonBlankTextLineFeed) {
  ServerErrorLog log("menlou");
  StdoutCapture capture;
  log.write(
      "http: Accept error: accept tcp [::]:1323: accept4: too many open files; retrying in 5ms");
  EXPECT_EQ(capture.text(),
            "menlou: http: Accept error: accept tcp [::]:1323: accept4: too many open files; "
            "retrying in 5ms\n");
}

}  // namespace
}  // namespace yuntai::service
