/*
 * Checks that the load parser takes the first three numbers of a text and that the reader finds
 * them in a file under the proc root. Parser tests pass text straight in, while reader tests first
 * point the proc root at a fixture or generated tree. Failure is an empty optional in both, so the
 * reader tests can check values and failures with one comparison.
 */
#include "status/proc/loadavg.h"

#include <gtest/gtest.h>

#include <string>

#include "status/fixture_tree.h"
#include "status/proc/kernel_text.h"

namespace yuntai::status {
namespace {

TEST(ParseLoadavg, FirstThreeFields) {
  const auto loads = parse_loadavg("0.08 0.03 0.01 1/123 4567\n");
  ASSERT_TRUE(loads.has_value());
  EXPECT_EQ(*loads, (LoadAverages{0.08, 0.03, 0.01}));
  // Tabs and runs of blanks separate fields, whole numbers are accepted, and nothing need follow
  // the third field.
  EXPECT_EQ(*parse_loadavg("1\t2  3.5"), (LoadAverages{1, 2, 3.5}));
}

TEST(ParseLoadavg, FailsOnShortOrBadText) {
  // Signed, exponent, hex, infinite and NaN spellings must fail here, although strtod would accept
  // them.
  for (const char* text :
       {"", "\n", "0.08 0.03", "0.08 0.03 x 1/2 3", "a b c", "0x1p3 0.03 0.01", "1 2 -0x1",
        "1e-7 2 3", "+2 1 1", "1 2 -INF", "nan 1 2", "nan(1) 0.5 0.5", "0.5 NAN(abc) 0.5"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_loadavg(text).has_value());
  }
}

TEST(ReadLoadavg, FixtureTrees) {
  struct Case {
    const char* tree;
    std::optional<LoadAverages> loads;
  };
  const Case cases[] = {
      {"example", LoadAverages{0.08, 0.03, 0.01}},
      {"no_such_tree", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    const testing::ScopedHostProc root(testing::fixture_root(c.tree));
    EXPECT_EQ(read_loadavg(), c.loads);
  }
}

// The file is read whole: neither a short stack buffer nor a padded field cuts it.
TEST(ReadLoadavg, LongFilesAreReadWhole) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<LoadAverages> loads;
  };
  // With 505 blanks, 0.03 fills offsets 510 to 513 and so crosses byte 512. With 4090 tabs, 3.25
  // starts at offset 4094 and crosses byte 4096.
  const Case cases[] = {
      {"fields straddling byte 512", std::string(505, ' ') + "0.08 0.03 0.01 1/123 4567\n",
       LoadAverages{0.08, 0.03, 0.01}},
      {"all numbers past byte 512", std::string(600, ' ') + "1.5 2.5 3.5 1/123 4567\n",
       LoadAverages{1.5, 2.5, 3.5}},
      {"first field padded past 4096 bytes", std::string(5000, '0') + "1.5 2 3 1/123 4567\n",
       LoadAverages{1.5, 2, 3}},
      {"third field across byte 4096", std::string(4090, '\t') + "1 2 3.25 1/123 4567\n",
       LoadAverages{1, 2, 3.25}},
      // Past the bound the file counts as unreadable, and the caller falls back.
      {"longer than the bound", std::string(KernelText::kMaxBytes, ' ') + "1 2 3\n", std::nullopt},
  };
  const testing::GeneratedTree tree("loadavg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.write("loadavg", c.text);
    const testing::ScopedHostProc root(tree.root());
    EXPECT_EQ(read_loadavg(), c.loads);
  }
}

}  // namespace
}  // namespace yuntai::status
