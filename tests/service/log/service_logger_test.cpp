/*
 * Checks what the two loggers write to standard output: the JSON-shaped lines of ServiceLogger,
 * with its threshold, and the plain lines of ServerErrorLog. Each test builds its logger, then
 * starts a StdoutCapture, and reads the captured text once the calls are done.
 */
#include "service/log/service_logger.h"

#include <regex>

#include <gtest/gtest.h>

#include "support/stdout_capture.h"

namespace yuntai::service {

// ---- Service logger ----

namespace {

using yuntai::testing::StdoutCapture;

TEST(ServiceLogger, WritesOneJsonShapedLinePerMessage) {
  ServiceLogger logger("menlou");  // the test's standard output is no terminal
  StdoutCapture capture;
  // Keep this directly above the call, with nothing in between: the logger reports the line of the
  // log() call, and the test expects this line plus one.
  const int line = __LINE__ + 1;  // the line of the call below
  logger.log(Level::error, "broken \"pipe\"\n");
  const std::string out = capture.text();
  const std::regex form(
      R"re(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)","level":"ERROR",)re"
      R"re("prefix":"menlou","file":"service_logger_test\.cpp","line":"(\d+)",)re"
      R"re("message":"broken \\"pipe\\"\\n"\}\n)re");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(out, parts, form)) << out;
  // Groups 1 and 2 are the fraction and the zone of the time, so the line number is group 3.
  EXPECT_EQ(parts[3].str(), std::to_string(line));
}

// Warn and info fall below the initial error threshold, and error falls below fatal, yet the
// unconditional level passes both times.
TEST(ServiceLogger, ThresholdDropsLowerLevelsButNeverLevelZero) {
  ServiceLogger logger("menlou");
  EXPECT_EQ(logger.threshold(), Level::error);
  StdoutCapture capture;
  logger.log(Level::warn, "dropped");
  logger.log(Level::info, "dropped");
  logger.log(Level::unconditional, "kept");
  logger.set_threshold(Level::fatal);
  logger.log(Level::unconditional, "kept too");
  logger.log(Level::error, "dropped");
  logger.set_threshold(Level::debug);
  logger.log(Level::debug, "debug now");
  const std::string out = capture.text();
  EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
  EXPECT_NE(out.find("\"level\":\"-\",\"prefix\":\"menlou\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"message\":\"kept too\""), std::string::npos);
  EXPECT_NE(out.find("\"level\":\"DEBUG\""), std::string::npos);
  // An escape character would begin a terminal colour code, which has no place in captured output.
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

}  // namespace

// ---- Server error log ----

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
