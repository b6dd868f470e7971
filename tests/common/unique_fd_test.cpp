/*
 * Checks descriptor ownership and the read, write and open helpers against real pipes and system
 * errors. Each pipe end belongs to a UniqueFd, so a test ends a stream by resetting one end and
 * then watches what the other end sees.
 */
#include "common/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using yuntai::UniqueFd;

struct Pipe {
  UniqueFd read_end, write_end;
  Pipe() {
    int fds[2];
    // EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(::pipe(fds), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
};

// F_GETFD fails on a closed descriptor. The answer holds only until another open reuses the
// number.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhereverOwnershipEnds) {
  Pipe pipe;
  const int fd = pipe.read_end.get();
  {
    UniqueFd moved = std::move(pipe.read_end);
    EXPECT_FALSE(pipe.read_end.valid());
    EXPECT_EQ(moved.get(), fd);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));

  // release() gives the number up without closing it, so closing falls to the test.
  const int kept = pipe.write_end.release();
  EXPECT_FALSE(pipe.write_end.valid());
  EXPECT_TRUE(is_open(kept));
  ::close(kept);
}

TEST(UniqueFd, WriteAllThenReadAllToEndOfFile) {
  Pipe pipe;
  const std::string_view sent = "one\ntwo\n";
  ASSERT_TRUE(yuntai::write_all(pipe.write_end.get(), sent).ok());
  // Must come before the read: a pipe reports end of file only once no write end is open, and
  // read_all would otherwise block.
  pipe.write_end.reset();

  char buffer[64];
  const auto got = yuntai::read_all(pipe.read_end.get(), buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string_view(buffer, got.value()), sent);
}

TEST(UniqueFd, ReadAllStopsAtAFullBuffer) {
  Pipe pipe;
  ASSERT_TRUE(yuntai::write_all(pipe.write_end.get(), std::string_view("abcdef")).ok());
  // Four of the six bytes fill the buffer and still count as success, so the result alone does not
  // tell a cut stream from a complete one.
  char buffer[4];
  const auto got = yuntai::read_all(pipe.read_end.get(), buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string_view(buffer, got.value()), "abcd");
}

TEST(UniqueFd, FailuresSayTheSystemsReason) {
  const auto missing = yuntai::open_file("/nonexistent/file", O_RDONLY);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "no such file or directory");

  char buffer[4];
  const auto bad_read = yuntai::read_all(-1, buffer);
  ASSERT_FALSE(bad_read.ok());
  EXPECT_EQ(bad_read.error().text, "bad file descriptor");

  // A write to a pipe nobody reads must fail with EPIPE, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  pipe.read_end.reset();
  const auto bad_write = yuntai::write_all(pipe.write_end.get(), std::string_view("x"));
  ASSERT_FALSE(bad_write.ok());
  EXPECT_EQ(bad_write.error().text, "broken pipe");
}

}  // namespace
