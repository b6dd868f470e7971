// yuntai-pair: the pairing banner on demand, without serving. With no argument it looks
// the address up as the agent does at start; with one, it shows that address's code.

#include <unistd.h>

#include <string>
#include <string_view>

#include "pairing/address_argument.h"
#include "pairing/banner.h"

namespace {

constexpr std::string_view kUsage = "usage: yuntai-pair [ADDRESS]\n";

void write_to(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A wrong command line: why, and how it is meant, on standard error; status 2.
int refuse(std::string_view why) {
  write_to(STDERR_FILENO, "yuntai-pair: " + std::string(why) + "\n" + std::string(kUsage));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return yuntai::pairing::show_looked_up_banner() ? 0 : 1;
  if (argc > 2) return refuse("one address at most");
  const std::string_view argument = argv[1];
  if (argument == "--help" || argument == "-h") {
    write_to(STDOUT_FILENO, kUsage);
    return 0;
  }
  if (const auto checked = yuntai::pairing::check_address_argument(argument); !checked)
    return refuse(checked.error().text);
  yuntai::pairing::show_given_address_banner(argument);
  return 0;
}
