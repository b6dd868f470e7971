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
#include "status/fixture_tree.h"

namespace yuntai::status {
namespace {

// A run of white space counts as one separator, also at either end, so next() gives no empty field
// between two others. An empty result therefore marks the end, and asking again gives the same
// answer.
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
  // The largest value, 2^64 - 1; one more is the out-of-range case of the next test.
  EXPECT_EQ(parse_uint64("18446744073709551615").value(), UINT64_MAX);
}

TEST(ParseUint64, RejectsEverythingElseNamingTheText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A sign or a trailing blank is refused as well as letters, so a caller has to cut out the field
  // first. Empty, malformed and out-of-range texts have different endings but the same opening,
  // which quotes the input.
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
  // std::tmpfile gives a file without a lasting name, which is gone once closed, so a test leaves
  // nothing behind.
  explicit TextFile(const std::string& text) : file_(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), file_);
    // The readers use the descriptor and bypass stdio, so the bytes must leave the stream's buffer
    // before fd() is handed out.
    std::fflush(file_);
    // Writing left the offset at the end; without this step a read from the offset would find an
    // empty file.
    std::rewind(file_);
  }
  // Closing the stream closes its descriptor too, so a number got from fd() is good only while
  // this object lives.
  ~TextFile() { std::fclose(file_); }
  // A copy would close the same stream a second time.
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  int fd() const { return ::fileno(file_); }

 private:
  std::FILE* file_;
};

// Texts on both sides of each of the reader's limits: the stack buffer and the bound.
TEST(KernelText, ReadsToTheEndOfTheFileWithinTheBound) {
  constexpr std::size_t kStack = KernelText::kStackBytes;
  constexpr std::size_t kMax = KernelText::kMaxBytes;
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
      {"exactly the bound", std::string(kMax, 'd'), true},
      {"one byte past the bound", std::string(kMax + 1, 'e'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextFile file(c.text);
    KernelText text;
    const auto whole = text.read_open(file.fd());
    if (c.fits) {
      ASSERT_TRUE(whole.ok());
      EXPECT_EQ(*whole, c.text);  // all of it, not cut
    } else {
      ASSERT_FALSE(whole.ok());
      EXPECT_EQ(whole.error().text, "longer than 16777216 bytes");
    }
  }
}

TEST(KernelText, AReadErrorFailsWithItsReason) {
  // read(2) of a directory fails (EISDIR).
  const UniqueFd directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  KernelText text;
  const auto whole = text.read_open(directory.get());
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().text, "is a directory");
}

// A file under the proc root: each failure names the path and says which step failed;
// only one that could not be opened is not opened().
TEST(KernelText, ReadFileNamesThePathOfAFailure) {
  const testing::GeneratedTree tree("kernel-text");
  tree.write("loadavg", "1 2 3\n");
  tree.write("net/dev", "");
  const testing::ScopedHostProc root(tree.root());
  KernelText text;
  const auto read = text.read_file("loadavg");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "1 2 3\n");
  EXPECT_TRUE(text.opened());

  const auto missing = text.read_file("meminfo");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "open " + tree.root() + "/meminfo: no such file or directory");
  EXPECT_FALSE(text.opened());

  const auto directory = text.read_file("net");
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().text, "read " + tree.root() + "/net: is a directory");
  EXPECT_TRUE(text.opened());
}

// Takes every line; fails on the line "bad".
struct LineCollector {
  std::vector<std::string> lines;
  // Called by feed_lines once for each line. The test for "bad" comes before the store, so the
  // failing line is not among the collected ones.
  Result<void> add_line(std::string_view line) {
    if (line == "bad") return Error{"bad line"};
    // Copied into a string of its own, since the view may point into a buffer that the next refill
    // overwrites.
    lines.emplace_back(line);
    return {};
  }
};

// A file the kernel writes a record at a time comes back short long before its end once
// it outgrows a page: the unix sockets of this network namespace, with a few hundred
// named ones of this test among them, make one.
TEST(KernelText, ReadsAKernelFileThroughItsShortReads) {
  constexpr int kSockets = 200;
  const std::string tag = "yuntai-kernel-text-" + std::to_string(::getpid()) + "-";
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
  char page[4096];
  const ssize_t first = ::pread(file.get(), page, sizeof page, 0);
  ASSERT_GT(first, 0);
  if (static_cast<std::size_t>(first) == sizeof page)
    GTEST_SKIP() << "this kernel filled the first read; no short read to read through";

  KernelText text;
  const auto whole = text.read_open(file.get());
  ASSERT_TRUE(whole.ok());
  LineCollector collector;
  ASSERT_TRUE(feed_lines(*whole, collector).ok());
  int named = 0;
  for (const std::string& line : collector.lines)
    if (line.find(tag) != std::string::npos) ++named;
  EXPECT_EQ(named, kSockets);
}

TEST(FeedLines, StopsAtTheParsersFirstFailure) {
  struct Case {
    const char* what;
    std::string_view text;
    std::vector<std::string> lines;
    const char* error;  // none when the feed succeeds
  };
  // The last case shows that a parser's error ends the feed: "a" is kept, "c" is never offered,
  // and the error comes back unchanged.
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
