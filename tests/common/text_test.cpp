#include "common/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimBlanksDropsCLocaleWhiteSpaceAtBothEnds) {
  EXPECT_EQ(yuntai::trim_blanks(" \t8000000 kB\r\n"), "8000000 kB");
  EXPECT_EQ(yuntai::trim_blanks("\v\f"), "");
  EXPECT_EQ(yuntai::trim_blanks("a b"), "a b");
}

TEST(Text, LastPathElement) {
  EXPECT_EQ(yuntai::last_path_element("/src/service/listener.cpp"), "listener.cpp");
  EXPECT_EQ(yuntai::last_path_element("main.cpp"), "main.cpp");
  EXPECT_EQ(yuntai::last_path_element("dir/"), "");
}

}  // namespace
