/*
 * Checks the wait between failed accepts, the line that reports such a failure, and which errno
 * values count as temporary. The wait keeps no state of its own here: the caller feeds each delay
 * back in to get the next one.
 */
#include "service/http/accept_retry.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace yuntai::service {
namespace {

using std::chrono::milliseconds;

TEST(AcceptRetry, DelaysDoubleFrom5msUpTo1s) {
  const char* expected[] = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                            "160ms", "320ms", "640ms", "1s",   "1s"};
  milliseconds delay{0};
  for (const char* text : expected) {
    SCOPED_TRACE(text);
    // Zero stands for no earlier delay and gives 5ms. Doubling 640ms would give 1280ms, so the cap
    // turns it into 1s, and 1s then stays 1s.
    delay = next_retry_delay(delay);
    EXPECT_EQ(detail::delay_text(delay), text);
  }
}

TEST(AcceptRetry, LineNamesTheFailureAndTheDelay) {
  EXPECT_EQ(
      accept_retry_line("accept tcp [::]:1323: accept4: too many open files", milliseconds(5)),
      "http: Accept error: accept tcp [::]:1323: accept4: too many open files; retrying in 5ms");
}

TEST(AcceptRetry, OnlyPassingTroublesAreTemporary) {
  const struct {
    int number;
    bool temporary;
  } cases[] = {
      {EINTR, true},      {EMFILE, true},       {ENFILE, true}, {EAGAIN, true}, {ETIMEDOUT, true},
      {ECONNRESET, true}, {ECONNABORTED, true}, {EPROTO, true}, {EBADF, false}, {EINVAL, false},
      {ENOTSOCK, false},  {ENOMEM, false},      {EPERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::strerrorname_np(c.number));
    EXPECT_EQ(is_temporary_accept_error(c.number), c.temporary);
  }
}

}  // namespace
}  // namespace yuntai::service
