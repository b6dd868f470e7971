/*
 * Composes the start-up texts and returns them as strings, leaving the writing to the caller.
 * Colour goes only around the version, the home page and the address, and without it the same text
 * comes out bare.
 */
#include "service/log/startup_lines.h"

#include <iterator>

#include "service/log/log_line.h"

namespace yuntai::service {
namespace {

constexpr std::string_view kRed = "31";
constexpr std::string_view kGreen = "32";
constexpr std::string_view kBlue = "34";

// Raw strings, so that the backslashes of the drawing stand as they are.
constexpr std::string_view kLettering[] = {
    R"( __  __   ___   _  _   _      ___   _   _)",
    R"(|  \/  | | __| | \| | | |    / _ \ | | | |)",
    R"(| |\/| | | _|  | .` | | |__ | (_) || |_| |)",
    R"(|_|  |_| |___| |_|\_| |____| \___/  \___/)",
};

constexpr std::string_view kClosingRule[] = {
    R"(____________________________________________________/^\____)",
    R"(                                                    |_|)",
};

}  // namespace

std::string service_banner(bool colour) {
  std::string out = "\n";
  for (std::size_t i = 0; i < std::size(kLettering); ++i) {
    out += kLettering[i];
    // The version shares the last row of lettering, so it must go in before that row's line feed.
    if (i + 1 == std::size(kLettering)) {
      out += ' ';
      append_painted(out, kRed, kComponentVersion, colour);
    }
    out += '\n';
  }
  out += kComponentDescription;
  out += '\n';
  append_painted(out, kBlue, kComponentHomePage, colour);
  out += '\n';
  for (const auto line : kClosingRule) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string listening_line(std::string_view address, bool colour) {
  std::string out = "\u21e8 http server started on ";
  // The colour is closed before the line feed, so it cannot run on into later output.
  append_painted(out, kGreen, address, colour);
  out += '\n';
  return out;
}

}  // namespace yuntai::service
