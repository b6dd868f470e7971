/*
 * Asks whether descriptor 1 is a terminal and wraps text in colour codes, leaving it plain when
 * painting is off or the code is empty.
 */
#include "service/log/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace yuntai::service {

bool stdout_is_terminal() noexcept {
  termios attributes{};
  return ::ioctl(STDOUT_FILENO, TCGETS, &attributes) == 0;
}

void append_painted(std::string& out, std::string_view code, std::string_view text, bool on) {
  if (!on || code.empty()) {
    out += text;
    return;
  }
  out += "\x1b[";
  out += code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
}

}  // namespace yuntai::service
