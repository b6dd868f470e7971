/*
 * Checks the texts shown at startup, each in a plain and a coloured form chosen by a flag. They
 * are returned as strings, so nothing has to be captured.
 */
#include "service/log/startup_lines.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace yuntai::service {
namespace {

TEST(StartupLines, BannerHasNineLinesAndColoursOnlyOnRequest) {
  const std::string plain = service_banner(false);
  // Line feeds are counted, and the one that opens the banner is among them, so the nine include
  // an empty first line.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 9);
  EXPECT_EQ(plain.front(), '\n');
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(plain.find(" v0.1.0\nA small HTTP/1.1"), std::string::npos);
  const std::string coloured = service_banner(true);
  // The reset follows directly after the version, so the colour does not run on into the next
  // line.
  EXPECT_NE(coloured.find(" \x1b[31mv0.1.0\x1b[0m\n"), std::string::npos);
  EXPECT_NE(coloured.find("\n\x1b[34mhttps://menlou.example.org\x1b[0m\n"), std::string::npos);
}

TEST(StartupLines, ListeningLineColoursTheAddressOnlyOnRequest) {
  EXPECT_EQ(listening_line("0.0.0.0:1323", false), "\u21e8 http server started on 0.0.0.0:1323\n");
  EXPECT_EQ(listening_line("[::]:1323", true),
            "\u21e8 http server started on \x1b[32m[::]:1323\x1b[0m\n");
}

}  // namespace
}  // namespace yuntai::service
