#pragma once
// The web service's two writers on standard output: the levelled service logger, one
// JSON-shaped line per message built whole and written with one write(2) under its
// lock, and the server error log, the HTTP server's own complaints as
// "<prefix>: <text>" with no time stamp, no level and no threshold.

#include <atomic>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "service/log/log_line.h"

namespace yuntai::service {

// The terminal test, which decides colour: the terminal-attributes query (TCGETS) on
// descriptor 1 succeeds.
bool stdout_is_terminal() noexcept;

class ServiceLogger {
 public:
  // Threshold error; colour by the terminal test on standard output, once, here.
  explicit ServiceLogger(std::string_view prefix);

  ServiceLogger(const ServiceLogger&) = delete;
  ServiceLogger& operator=(const ServiceLogger&) = delete;

  void set_threshold(Level level) { threshold_.store(level, std::memory_order_relaxed); }
  Level threshold() const { return threshold_.load(std::memory_order_relaxed); }

  // Dropped when below the threshold, unless the level is unconditional.
  void log(Level level, std::string_view message,
           std::source_location where = std::source_location::current());

  // A line at level fatal, then the end of the process with exit status 1.
  [[noreturn]] void fatal(std::string_view message,
                          std::source_location where = std::source_location::current());

 private:
  // The whole line as it is written now, without the threshold test.
  std::string format_line(Level level, std::string_view message,
                          const std::source_location& where) const;
  void write_line(const std::string& line);

  std::string prefix_;
  std::atomic<Level> threshold_{Level::error};
  bool colour_;
  std::string level_names_[kLevelCount];
  std::mutex write_lock_;  // innermost lock: covers one write
};

class ServerErrorLog {
 public:
  explicit ServerErrorLog(std::string_view prefix) : prefix_(prefix) {}

  void write(std::string_view text) const;

 private:
  std::string prefix_;
};

}  // namespace yuntai::service
