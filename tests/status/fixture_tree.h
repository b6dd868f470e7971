#pragma once
// Fixture proc trees for the status tests: one folder per case under
// tests/status/fixtures, made the proc root through HOST_PROC for one scope.

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/stdout_capture.h"

namespace yuntai::status::testing {

// The fixture tree of one case.
inline std::string fixture_root(const std::string& name) {
  return std::string(YUNTAI_PROC_FIXTURES) + "/" + name;
}

// Points HOST_PROC at `root` for one scope, then restores the previous value.
class ScopedHostProc {
 public:
  explicit ScopedHostProc(const std::string& root) {
    if (const char* old = std::getenv("HOST_PROC")) saved_ = old, had_value_ = true;
    ::setenv("HOST_PROC", root.c_str(), 1);
  }
  ~ScopedHostProc() {
    if (had_value_)
      ::setenv("HOST_PROC", saved_.c_str(), 1);
    else
      ::unsetenv("HOST_PROC");
  }
  ScopedHostProc(const ScopedHostProc&) = delete;
  ScopedHostProc& operator=(const ScopedHostProc&) = delete;

 private:
  std::string saved_;
  bool had_value_ = false;
};

using yuntai::testing::StdoutCapture;

}  // namespace yuntai::status::testing
