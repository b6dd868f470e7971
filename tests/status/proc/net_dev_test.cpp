/*
 * Checks that received and sent bytes are summed over the interface lines of a network counter
 * table, and that malformed tables give an exact error text. The parser is tested on strings built
 * from a shared header and a line helper. The reader is then tested on files below a proc root
 * that is set before each call. Unlike the memory reader, this one treats an absent file as a
 * failure.
 */
#include "status/proc/net_dev.h"

#include <gtest/gtest.h>

#include <string>

#include "status/fixture_tree.h"
#include "status/proc/kernel_text.h"

namespace yuntai::status {
namespace {

// The parser needs two lines before the first interface, so a text built without this header must
// bring two lines of its own.
const std::string kHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

// Any padding before the name comes from the caller, and the line feed matters because an
// unfinished line is not counted.
std::string line(const std::string& name, const std::string& columns) {
  return name + ": " + columns + "\n";
}

TEST(ParseNetDev, SumsBytesOfEveryInterface) {
  struct Case {
    std::string text;
    std::uint64_t recv;
    std::uint64_t sent;
  };
  // Received bytes are column 1 and sent bytes column 9. For lo and eth0 that gives 1000 + 5000 =
  // 6000 received and 1000 + 2000 = 3000 sent. A table with only its header is valid and sums to
  // zero. The last row holds the largest 64-bit value, which must be read without loss.
  const Case cases[] = {
      {kHeader, 0, 0},
      {kHeader + line("    lo", "1000 10 0 0 0 0 0 0 1000 10 0 0 0 0 0 0") +
           line("  eth0", "5000 50 0 0 0 0 0 0 2000 20 0 0 0 0 0 0"),
       6000, 3000},
      // Header lines are skipped even with a colon; so are lines without one and
      // lines with a blank name.
      {"a: 1 2 3\nb: x\n" + line("eth0", "5 0 0 0 0 0 0 0 7 0 0 0 0") + "no colon here\n" +
           line("  ", "x y z"),
       5, 7},
      // The name is cut at the last colon.
      {kHeader + line("br:lan", "100 1 0 0 0 0 0 0 50 1 0 0 0"), 100, 50},
      // Columns 6 to 8 and past 13 are not looked at.
      {kHeader + line("eth0", "1 0 0 0 0 x y z 2 0 0 0 0 w -1"), 1, 2},
      // An unfinished last line does not count.
      {kHeader + line("eth0", "1 0 0 0 0 0 0 0 2 0 0 0 0") + "eth1: 99 bad", 1, 2},
      {kHeader + line("eth0", "18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0"), UINT64_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto counters = parse_net_dev(c.text);
    ASSERT_TRUE(counters.ok()) << counters.error().text;
    EXPECT_EQ(counters.value().recv_bytes, c.recv);
    EXPECT_EQ(counters.value().sent_bytes, c.sent);
  }
}

TEST(ParseNetDev, FailsOnBadCounterOrShortFile) {
  // Columns 3 and 10 do not enter the sums, but a bad number there still fails the whole parse.
  // Columns are counted from 1 in the messages. A line needs 13 of them, so the row with 12 fails
  // even though its byte counters in columns 1 and 9 are present.
  const std::pair<std::string, const char*> cases[] = {
      {kHeader + line("eth0", "1 0 z 0 0 0 0 0 2 0 0 0 0"),
       "interface eth0 column 3: cannot read \"z\" as an unsigned 64-bit number: not a decimal "
       "digit string"},
      {kHeader + line("eth0", "1 0 0 0 0 0 0 0 2 -1 0 0 0"),
       "interface eth0 column 10: cannot read \"-1\" as an unsigned 64-bit number: not a decimal "
       "digit string"},
      {kHeader + line("eth0", "1 0 0 0 0 0 0 0 2 0 0 0"),
       "interface eth0 has 12 counter columns, expected at least 13"},
      {kHeader + line("eth0", ""), "interface eth0 has 0 counter columns, expected at least 13"},
      {"", "missing the two header lines"},
      {"Inter-|   Receive\n", "missing the two header lines"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto counters = parse_net_dev(text);
    ASSERT_FALSE(counters.ok());
    EXPECT_EQ(counters.error().text, error);
  }
}

TEST(ReadNetDev, SumsEveryInterfaceLineOfTheFixtureTree) {
  struct Case {
    const char* tree;
    std::uint64_t recv;
    std::uint64_t sent;
  };
  // For the many interfaces, 1 + 2 + ... + 60 = 60 * 61 / 2 = 1830 bytes received, and twice that,
  // 3660, sent. A reader that stopped early would come out lower.
  const Case cases[] = {
      {"example", 6100, 3050},  // lo + eth0 + br:lan
      // More than a page of lines: veth0001..veth0060 receive i bytes and send 2i.
      {"many_interfaces", 1830, 3660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    const testing::ScopedHostProc root(testing::fixture_root(c.tree));
    const auto counters = read_net_dev();
    ASSERT_TRUE(counters.ok()) << counters.error().text;
    EXPECT_EQ(counters->recv_bytes, c.recv);
    EXPECT_EQ(counters->sent_bytes, c.sent);
  }
}

// The file is read whole: a line of any length counts, up to the bound on the file.
TEST(ReadNetDev, LongLinesAreReadWhole) {
  const std::string eth0 = line("eth0", "100 0 0 0 0 0 0 0 200 0 0 0 0 0 0 0");
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t recv;
    std::uint64_t sent;
    const char* error;  // after "read <path>: "; none when it reads
  };
  // The first row swaps only the first header line for a long one and keeps the second, so eth0 is
  // still the third line. In the second row lo adds 5 and 7 to the 100 and 200 of eth0, which
  // gives 105 and 207; the 6000 zeros before the 5 do not change its value.
  const Case cases[] = {
      // The header lines are skipped whatever they hold.
      {"a header line over 4 KiB",
       "Inter-|" + std::string(5000, ' ') + "Receive\n" + kHeader.substr(kHeader.find('\n') + 1) +
           eth0,
       100, 200, nullptr},
      {"an interface line over 4 KiB",
       kHeader + eth0 + line("lo", std::string(6000, '0') + "5 0 0 0 0 0 0 0 7 0 0 0 0 0 0 0"), 105,
       207, nullptr},
      {"a file past the bound", kHeader + eth0 + std::string(KernelText::kMaxBytes, '\n'), 0, 0,
       "longer than 16777216 bytes"},
  };
  const testing::GeneratedTree tree("net-dev");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.write("net/dev", c.text);
    const testing::ScopedHostProc root(tree.root());
    const auto counters = read_net_dev();
    // A null error marks a row that must read. In the failing row the two counts are placeholders
    // and are not compared.
    if (c.error == nullptr) {
      ASSERT_TRUE(counters.ok()) << counters.error().text;
      EXPECT_EQ(counters->recv_bytes, c.recv);
      EXPECT_EQ(counters->sent_bytes, c.sent);
    } else {
      ASSERT_FALSE(counters.ok());
      // The valid eth0 line ahead of the padding must not rescue the result: exceeding the bound
      // fails the read as a whole.
      EXPECT_EQ(counters.error().text, "read " + tree.root() + "/net/dev: " + c.error);
    }
  }
}

TEST(ReadNetDev, BadNumberFailsNamingIt) {
  const testing::ScopedHostProc root(testing::fixture_root("bad_numbers"));
  const auto counters = read_net_dev();
  ASSERT_FALSE(counters.ok());
  // The message names the interface and column but not the file, just as when the text is parsed
  // directly.
  EXPECT_EQ(counters.error().text,
            "interface eth0 column 3: cannot read \"z\" as an unsigned 64-bit number: not a "
            "decimal digit string");
}

TEST(ReadNetDev, MissingFileFailsWithTheOpenErrorOnTheCleanedPath) {
  // The ".." cancels "example" in the text of the path, and the trailing slash goes too, so the
  // error must show the shortened path and not the one set here.
  const testing::ScopedHostProc root(testing::fixture_root("example") + "/../no_such_tree/");
  const auto counters = read_net_dev();
  ASSERT_FALSE(counters.ok());
  EXPECT_EQ(counters.error().text, "open " + testing::fixture_root("no_such_tree") +
                                       "/net/dev: no such file or directory");
}

}  // namespace
}  // namespace yuntai::status
