// yuntai-pair: the pairing banner on demand, without serving. With no argument it looks
// the address up as the agent does at start; with one, it shows that address's code.

#include <unistd.h>

#include <string>
#include <string_view>

#include "common/console.h"
#include "common/unique_fd.h"
#include "pairing/address_argument.h"
#include "pairing/banner.h"

namespace {

constexpr std::string_view kUsage = "usage: yuntai-pair [ADDRESS]\n";

// A wrong command line: why, and how it is meant, on standard error; status 2.
int refuse(std::string_view why) {
  const std::string text = "yuntai-pair: " + std::string(why) + "\n" + std::string(kUsage);
  static_cast<void>(yuntai::write_all(STDERR_FILENO, text));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return yuntai::pairing::show_looked_up_banner() ? 0 : 1;
  if (argc > 2) return refuse("one address at most");
  const std::string_view argument = argv[1];
  if (argument == "--help" || argument == "-h") {
    yuntai::write_stdout(kUsage);
    return 0;
  }
  if (const auto checked = yuntai::pairing::check_address_argument(argument); !checked)
    return refuse(checked.error().text);
  yuntai::pairing::show_given_address_banner(argument);
  return 0;
}
