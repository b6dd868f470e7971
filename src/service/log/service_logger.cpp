/*
 * Turns messages into lines on standard output. A levelled message is tested against the
 * threshold, formatted whole without a lock, and only then written under the write lock; a fatal
 * one skips the test and ends the process. The server error log shares the output call but neither
 * the lock nor the format.
 */
#include "service/log/service_logger.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "common/console.h"
#include "common/text.h"

namespace yuntai::service {

namespace {

void append_member(std::string& line, std::string_view key) {
  line += '"';
  line += key;
  line += "\":";
}

}  // namespace

bool stdout_is_terminal() noexcept {
  termios attributes{};
  return ::ioctl(STDOUT_FILENO, TCGETS, &attributes) == 0;
}

ServiceLogger::ServiceLogger(std::string_view prefix)
    : prefix_(prefix), colour_(stdout_is_terminal()) {
  // Painted once here, since neither the names nor the colour choice changes later; format_line
  // can then read them without a lock.
  for (int i = 0; i < kLevelCount; ++i) {
    append_painted(level_names_[i], kLevelLooks[i].colour, kLevelLooks[i].name, colour_);
  }
}

std::string ServiceLogger::format_line(Level level, std::string_view message,
                                       const std::source_location& where) const {
  std::string line;
  line.reserve(128 + message.size());
  line += '{';
  append_member(line, "time");
  line += '"';
  // Taken before the write lock, so lines from different threads may appear slightly out of time
  // order.
  append_rfc3339_local(line, std::chrono::system_clock::now());
  line += "\",";
  append_member(line, "level");
  line += '"';
  // The level is the index, so its values must stay below kLevelCount and match the order of
  // kLevelLooks.
  line += level_names_[static_cast<int>(level)];
  line += "\",";
  append_member(line, "prefix");
  line += '"';
  line += prefix_;
  line += "\",";
  append_member(line, "file");
  line += '"';
  line += last_path_element(where.file_name());
  line += "\",";
  append_member(line, "line");
  line += '"';
  line += std::to_string(where.line());
  line += "\",";
  append_member(line, "message");
  // Brings its own quotes, unlike the values above.
  append_quoted(line, message);
  line += "}\n";
  return line;
}

void ServiceLogger::log(Level level, std::string_view message, std::source_location where) {
  // Levels compare by number: at threshold error (4) warn (3) is dropped, while at off (5) panic
  // (6) is still written.
  if (level != Level::unconditional && level < threshold()) return;
  write_line(format_line(level, message, where));
}

void ServiceLogger::fatal(std::string_view message, std::source_location where) {
  write_line(format_line(Level::fatal, message, where));
  // The sampling thread may be inside a sampling; no destructors should run under it.
  ::_exit(1);
}

void ServiceLogger::write_line(const std::string& line) {
  const std::lock_guard lock(write_lock_);
  write_stdout(line);
}

void ServerErrorLog::write(std::string_view text) const {
  std::string line;
  line.reserve(prefix_.size() + text.size() + 3);
  line += prefix_;
  line += ": ";
  line += text;
  line += '\n';
  write_stdout(line);
}

}  // namespace yuntai::service
