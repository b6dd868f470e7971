/*
 * Checks how memory usage is worked out from "key: value" lines, first on text given to the parser
 * and then on files read under a chosen proc root. Values are taken as KiB and returned as bytes.
 * A bad value makes the whole result an error, whereas an absent file yields zeros. The reader
 * tests set the root before each read, because the path depends on it.
 */
#include "status/proc/meminfo.h"

#include <gtest/gtest.h>

#include <string>

#include "status/fixture_tree.h"
#include "status/proc/kernel_text.h"

namespace yuntai::status {
namespace {

// MemAvailable differs from the free figure the parser should arrive at, so using it by mistake
// would change the result. HugePages_Total has no unit and must still parse.
constexpr std::string_view kExample =
    "MemTotal:        8000000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    6500000 kB\n"
    "Buffers:          200000 kB\n"
    "Cached:          3000000 kB\n"
    "SReclaimable:     300000 kB\n"
    "HugePages_Total:       0\n";

TEST(ParseMeminfo, UsedIsTotalLessFreeBuffersCachedAndReclaimable) {
  const auto usage = parse_meminfo(kExample);
  ASSERT_TRUE(usage.ok()) << usage.error().text;
  EXPECT_EQ(usage.value().total_bytes, 8192000000u);
  // In KiB, 8000000 - 1000000 - 200000 - 3000000 - 300000 leaves 3500000, which times 1024 is
  // 3584000000 bytes.
  EXPECT_EQ(usage.value().used_bytes, 3584000000u);
}

TEST(ParseMeminfo, Figures) {
  struct Case {
    std::string_view text;
    std::uint64_t used;
    std::uint64_t total;
  };
  // In the row with two huge caches, each one alone fits in 64 bits as bytes (18014398509481983 *
  // 1024 is 2^64 - 1024), but their sum does not, and usage must still come out as 0. In the last
  // blank-handling row, "1 kB0 kB" becomes "10" once both units are removed.
  const Case cases[] = {
      {"", 0, 0},
      // Missing keys count as 0; MemAvailable changes nothing.
      {"MemTotal: 100 kB\nMemFree: 10 kB\nCached: 20 kB\n", 70 * 1024, 100 * 1024},
      {"MemTotal: 100 kB\nMemFree: 10 kB\nMemAvailable: 99 kB\n", 90 * 1024, 100 * 1024},
      // Free and caches above the total: no wrapped-around usage.
      {"MemTotal: 100 kB\nMemFree: 60 kB\nCached: 50 kB\n", 0, 100 * 1024},
      {"MemTotal: 100 kB\nCached: 18014398509481983\nSReclaimable: 18014398509481983\n", 0,
       100 * 1024},
      // Unknown keys and lines without exactly one colon are not looked at.
      {"MemTotal: 100 kB\nDirectMap4k: junk\nMemFree:: junk\nno colon\nMemFree: 1:2\n", 100 * 1024,
       100 * 1024},
      // Surrounding blanks go, and every " kB" is removed.
      {"  MemTotal \t:\t 1 kB0 kB \n", 10 * 1024, 10 * 1024},
      // Text after the last line feed is not a line.
      {"MemTotal: 100 kB\nMemFree: 10 kB", 100 * 1024, 100 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto usage = parse_meminfo(c.text);
    ASSERT_TRUE(usage.ok()) << usage.error().text;
    EXPECT_EQ(usage.value().used_bytes, c.used);
    EXPECT_EQ(usage.value().total_bytes, c.total);
  }
}

TEST(ParseMeminfo, BadValueOfAnyKnownKeyFailsNamingIt) {
  // Keys that play no part in the usage figure, such as Dirty and Hugepagesize, are validated too,
  // and the first bad line decides the error: "12x" is reported, not the later "bad". The smallest
  // value that overflows is 18014398509481984, since 2^54 * 1024 is exactly 2^64. The row with "
  // kB" inside the digits shows that the unit is removed before the number is read.
  const std::pair<std::string_view, const char*> cases[] = {
      {"MemTotal: 100 kB\nDirty: 12x kB\nMemFree: bad\n",
       "cannot read \"12x\" as an unsigned 64-bit number: not a decimal digit string"},
      {"Hugepagesize: -2048 kB\n",
       "cannot read \"-2048\" as an unsigned 64-bit number: not a decimal digit string"},
      // Too many KiB for 64 bits of bytes: the unit is named only when the line has it.
      {"MemTotal: 18014398509481984 kB\n",
       "cannot read \"18014398509481984\" kB as bytes: out of range"},
      {"HugePages_Total: 18014398509481984\n",
       "cannot read \"18014398509481984\" times 1024 as bytes: out of range"},
      {"MemTotal: 1801439850 kB9481984\n",
       "cannot read \"18014398509481984\" kB as bytes: out of range"},
      {"Cached: 18446744073709551615\n",
       "cannot read \"18446744073709551615\" times 1024 as bytes: out of range"},
      {"MemTotal:\n", "cannot read \"\" as an unsigned 64-bit number: empty"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto usage = parse_meminfo(text);
    ASSERT_FALSE(usage.ok());
    EXPECT_EQ(usage.error().text, error);
  }
}

TEST(ParseMeminfo, LongValuesStillParse) {
  // Leading zeros make this longer than the 20 digits of the largest 64-bit number, so the range
  // check must go by value and not by length.
  const auto usage = parse_meminfo("MemTotal: 00000000000000000000000000000000000000001 kB\n");
  ASSERT_TRUE(usage.ok()) << usage.error().text;
  EXPECT_EQ(usage.value().total_bytes, 1024u);
}

TEST(ReadMeminfo, FixtureTrees) {
  struct Case {
    const char* tree;
    std::uint64_t used;
    std::uint64_t total;
  };
  const Case cases[] = {
      {"example", 3584000000u, 8192000000u},
      {"no_such_tree", 0, 0},  // no file: no lines, and no failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    const testing::ScopedHostProc root(testing::fixture_root(c.tree));
    const auto mem = read_meminfo();
    ASSERT_TRUE(mem.ok()) << mem.error().text;
    EXPECT_EQ(mem.value().total_bytes, c.total);
    EXPECT_EQ(mem.value().used_bytes, c.used);
  }
}

// The file is read whole: a line of any length counts, up to the bound on the file.
TEST(ReadMeminfo, LongLinesAreReadWhole) {
  // These lines make 1000 kB the only amount to subtract, so the expected usage follows from the
  // total alone.
  const std::string rest = "MemFree: 1000 kB\nBuffers: 0 kB\nCached: 0 kB\n";
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t total;  // with 1000 kB free and nothing else
    const char* error;    // after "read <path>: "; none when it reads
  };
  // The last row begins with lines that would parse, yet the read must fail instead of returning
  // figures from the part within the bound. Its total of 0 is not compared.
  const Case cases[] = {
      {"a known line over 4 KiB", "MemTotal: " + std::string(5000, '0') + "8000 kB\n" + rest,
       8000 * 1024, nullptr},
      {"an unknown line over 4 KiB",
       "MemTotal: 8000 kB\nVendorNotes: " + std::string(6000, 'x') + "\n" + rest, 8000 * 1024,
       nullptr},
      {"a file past the bound",
       "MemTotal: 8000 kB\n" + rest + std::string(KernelText::kMaxBytes, '\n'), 0,
       "longer than 16777216 bytes"},
  };
  const testing::GeneratedTree tree("meminfo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.write("meminfo", c.text);
    const testing::ScopedHostProc root(tree.root());
    const auto mem = read_meminfo();
    if (c.error == nullptr) {
      ASSERT_TRUE(mem.ok()) << mem.error().text;
      EXPECT_EQ(mem->total_bytes, c.total);
      // For a total of 8000 kB this is 8192000 - 1024000 = 7168000 bytes. It also proves that the
      // lines after the long one were read.
      EXPECT_EQ(mem->used_bytes, c.total - 1000 * 1024);
    } else {
      ASSERT_FALSE(mem.ok());
      EXPECT_EQ(mem.error().text, "read " + tree.root() + "/meminfo: " + c.error);
    }
  }
}

TEST(ReadMeminfo, BadNumberFailsNamingIt) {
  const testing::ScopedHostProc root(testing::fixture_root("bad_numbers"));
  const auto mem = read_meminfo();
  ASSERT_FALSE(mem.ok());
  // A parse error comes through the reader unchanged, without the "read <path>: " prefix that a
  // file over the bound gets.
  EXPECT_EQ(mem.error().text,
            "cannot read \"12x\" as an unsigned 64-bit number: not a decimal digit string");
}

}  // namespace
}  // namespace yuntai::status
