#include "status/proc/kernel_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace yuntai::status {
namespace {

TEST(FieldCursor, SplitsAtRunsOfWhiteSpace) {
  FieldCursor fields(" \tcpu  1\v2\n\f3\r ");
  EXPECT_EQ(fields.next(), "cpu");
  EXPECT_EQ(fields.next(), "1");
  EXPECT_EQ(fields.next(), "2");
  EXPECT_EQ(fields.next(), "3");
  EXPECT_EQ(fields.next(), "");
  EXPECT_EQ(fields.next(), "");
}

TEST(ParseUint64, AcceptsPlainDecimalDigitsUpTo64Bits) {
  EXPECT_EQ(parse_uint64("0").value(), 0u);
  EXPECT_EQ(parse_uint64("007").value(), 7u);
  EXPECT_EQ(parse_uint64("18446744073709551615").value(), UINT64_MAX);
}

TEST(ParseUint64, RejectsEverythingElseNamingTheText) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "cannot read \"\" as an unsigned 64-bit number: empty"},
      {"12a", "cannot read \"12a\" as an unsigned 64-bit number: not a decimal digit string"},
      {"-1", "cannot read \"-1\" as an unsigned 64-bit number: not a decimal digit string"},
      {"+1", "cannot read \"+1\" as an unsigned 64-bit number: not a decimal digit string"},
      {"1 ", "cannot read \"1 \" as an unsigned 64-bit number: not a decimal digit string"},
      {"18446744073709551616",
       "cannot read \"18446744073709551616\" as an unsigned 64-bit number: out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parse_uint64(c.text);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, c.error);
  }
}

TEST(ParseDouble, ReadsTheDecimalFractionsTheKernelWrites) {
  const std::pair<const char*, double> cases[] = {
      {"0.08", 0.08},
      {"100", 100},
      {"0", 0},
      {"007.50", 7.5},
      {"1844674407370955161600", 1.8446744073709552e21},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto value = parse_double(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, expected);
  }
}

// strtod's other forms are no number here: signs, exponents, a point without digits on
// both sides, the words for infinity and not-a-number with or without a payload, and
// the hexadecimal form; nor is anything partial or beyond the double range.
TEST(ParseDouble, RejectsEveryOtherForm) {
  std::string too_large(401, '0');
  too_large[0] = '1';
  for (const char* text :
       {"",      "-1.5",           "+2",   "1e-7", "2.5E+3", "1e3",   ".5",    "5.",       ".",
        "inf",   "-Infinity",      "INF",  "nan",  "NaN",    "-nan",  "nan()", "nan(abc)", "NAN(1)",
        "0x1p3", "0X10",           "-0x1", "0x",   "0xinf",  "1.2.3", "12a",   " 1",       "1 ",
        "abc",   too_large.c_str()}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_double(text).has_value());
  }
}

// A file holding `text`, open for reading from its start.
class TextFile {
 public:
  explicit TextFile(const std::string& text) : file_(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
    std::rewind(file_);
  }
  ~TextFile() { std::fclose(file_); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  int fd() const { return ::fileno(file_); }

 private:
  std::FILE* file_;
};

// Texts on both sides of each of the reader's limits: the stack buffer and the cap.
TEST(FileText, ReadWholeReadsToTheEndOfTheFileUpToTheCap) {
  constexpr std::size_t kStack = FileText::kStackBytes;
  constexpr std::size_t kMax = FileText::kMaxBytes;
  struct Case {
    const char* what;
    std::string text;
    bool fits;  // else too long
  };
  const Case cases[] = {
      {"empty file", "", true},
      {"one short line", "0.08 0.03 0.01 1/123 4567\n", true},
      {"fills the stack buffer exactly", std::string(kStack, 'a'), true},
      {"one byte past the stack buffer", std::string(kStack, 'a') + "b", true},
      {"several stack buffers long", std::string(3 * kStack + 5, 'c') + "\nend", true},
      {"exactly the cap", std::string(kMax, 'd'), true},
      {"one byte past the cap", std::string(kMax + 1, 'e'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextFile file(c.text);
    FileText text;
    const auto whole = text.read_whole(file.fd());
    if (c.fits) {
      ASSERT_TRUE(whole.ok());
      EXPECT_EQ(*whole, c.text);  // all of it, not cut
    } else {
      ASSERT_FALSE(whole.ok());
      EXPECT_EQ(whole.error(), TextReadFault::too_long);
    }
  }
}

TEST(FileText, ReadFirstLineNeedsALineFeedWithinTheCap) {
  constexpr std::size_t kStack = FileText::kStackBytes;
  constexpr std::size_t kMax = FileText::kMaxBytes;
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> line;  // none: the fault below
    TextReadFault fault = TextReadFault::no_line;
  };
  const Case cases[] = {
      {"first of several lines", "cpu 1 2\ncpu0 1 2\n", "cpu 1 2"},
      {"an empty first line", "\nsecond\n", ""},
      {"empty file", "", std::nullopt},
      {"no line feed at all", "cpu 1 2 3", std::nullopt},
      {"line feed last in the stack buffer", std::string(kStack - 1, 'a') + "\n",
       std::string(kStack - 1, 'a')},
      {"line feed first past the stack buffer", std::string(kStack, 'a') + "\nrest",
       std::string(kStack, 'a')},
      {"long line, then more", std::string(10000, 'b') + "\n" + std::string(9000, 'c'),
       std::string(10000, 'b')},
      {"long line without a line feed", std::string(10000, 'b'), std::nullopt},
      {"a line of exactly the cap", std::string(kMax, 'd') + "\n", std::string(kMax, 'd')},
      {"a line past the cap", std::string(kMax + 1, 'e') + "\n", std::nullopt,
       TextReadFault::too_long},
      {"endless text without a line feed", std::string(2 * kMax, 'f'), std::nullopt,
       TextReadFault::too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextFile file(c.text);
    FileText text;
    const auto line = text.read_first_line(file.fd());
    if (c.line) {
      ASSERT_TRUE(line.ok());
      EXPECT_EQ(*line, *c.line);
    } else {
      ASSERT_FALSE(line.ok());
      EXPECT_EQ(line.error(), c.fault);
    }
  }
}

// The first line is taken from the read that brings it: nothing after it is asked for,
// which for the CPU line of a large stat file saves a read. The pipe stays open and
// empty behind the line, so any further read would fail (EAGAIN) rather than end.
TEST(FileText, ReadFirstLineStopsAtTheReadThatBringsIt) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const UniqueFd pipe_out(ends[0]);
  const UniqueFd pipe_in(ends[1]);
  const std::string_view sent = "cpu 1 2 3\nintr 4";
  ASSERT_EQ(::write(pipe_in.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  FileText text;
  const auto line = text.read_first_line(pipe_out.get());
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, "cpu 1 2 3");
}

TEST(FileText, AReadErrorIsUnreadable) {
  // read(2) of a directory fails (EISDIR).
  const UniqueFd directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  FileText text;
  const auto whole = text.read_whole(directory.get());
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), TextReadFault::unreadable);
  const auto line = text.read_first_line(directory.get());
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error(), TextReadFault::unreadable);
}

// Takes every line; fails on the line "bad".
struct LineCollector {
  std::vector<std::string> lines;
  Result<void> add_line(std::string_view line) {
    if (line == "bad") return Error{"bad line"};
    lines.emplace_back(line);
    return {};
  }
};

TEST(LineReader, HandsOutCompleteLinesAcrossBufferRefills) {
  // Lines of 100 bytes, so that one of them straddles the end of the first buffer.
  std::string text;
  for (int i = 0; i < 60; ++i) text += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  text += "unfinished";
  const TextFile file(text);
  LineReader lines(file.fd());
  LineCollector collector;
  ASSERT_TRUE(feed_lines(lines, collector).ok());
  ASSERT_EQ(collector.lines.size(), 60u);
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(collector.lines[i], std::string(99, static_cast<char>('a' + i % 26)));
  }
  EXPECT_FALSE(lines.overlong());
}

// A file the kernel writes a record at a time comes back short long before its end once
// it outgrows a page: the unix sockets of this network namespace, with a few hundred
// named ones of this test among them, make one.
TEST(LineReader, ReadsAKernelFileThroughItsShortReads) {
  constexpr int kSockets = 200;
  const std::string tag = "yuntai-line-reader-" + std::to_string(::getpid()) + "-";
  std::vector<UniqueFd> sockets;
  for (int i = 0; i < kSockets; ++i) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(socket.valid());
    // Abstract names (a leading NUL) of lengths that vary, so that records do not tile a
    // page.
    const std::string name =
        tag + std::string(static_cast<std::size_t>(i % 37), 'x') + std::to_string(i);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length), 0);
    sockets.push_back(std::move(socket));
  }
  const UniqueFd file(::open("/proc/self/net/unix", O_RDONLY | O_CLOEXEC));
  if (!file.valid()) GTEST_SKIP() << "no /proc/self/net/unix to read";
  char page[LineReader::kBufferBytes];
  const ssize_t first = ::pread(file.get(), page, sizeof page, 0);
  ASSERT_GT(first, 0);
  if (static_cast<std::size_t>(first) == sizeof page)
    GTEST_SKIP() << "this kernel filled the first read; no short read to read through";

  LineReader lines(file.get());
  LineCollector collector;
  ASSERT_TRUE(feed_lines(lines, collector).ok());
  int named = 0;
  for (const std::string& line : collector.lines)
    if (line.find(tag) != std::string::npos) ++named;
  EXPECT_EQ(named, kSockets);
}

TEST(LineReader, LineLongerThanTheBufferFailsTheFeed) {
  const TextFile file("first\n" + std::string(LineReader::kBufferBytes, 'x') + "\nlast\n");
  LineReader lines(file.fd());
  LineCollector collector;
  const auto fed = feed_lines(lines, collector);
  ASSERT_FALSE(fed.ok());
  EXPECT_EQ(fed.error().text, "a line longer than 4096 bytes");
  EXPECT_TRUE(lines.overlong());
  EXPECT_EQ(collector.lines, std::vector<std::string>{"first"});
}

// A read error ends the lines as the end of the file would.
TEST(LineReader, AReadErrorEndsTheLines) {
  const UniqueFd directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  LineReader lines(directory.get());
  LineCollector collector;
  EXPECT_TRUE(feed_lines(lines, collector).ok());
  EXPECT_TRUE(collector.lines.empty());
  EXPECT_FALSE(lines.overlong());
}

TEST(FeedLines, StopsAtTheParsersFirstFailure) {
  struct Case {
    const char* what;
    std::string_view text;
    std::vector<std::string> lines;
    const char* error;  // none when the feed succeeds
  };
  const Case cases[] = {
      {"empty text", "", {}, nullptr},
      {"text after the last line feed", "a\nb", {"a"}, nullptr},
      {"empty lines count", "\n\nc\n", {"", "", "c"}, nullptr},
      {"failure ends the feed", "a\nbad\nc\n", {"a"}, "bad line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineCollector collector;
    const auto fed = feed_lines(c.text, collector);
    ASSERT_EQ(fed.ok(), c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(fed.error().text, c.error);
    }
    EXPECT_EQ(collector.lines, c.lines);
  }
}

}  // namespace
}  // namespace yuntai::status
