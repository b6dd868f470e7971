#pragma once
// Helpers for the status tests: a fixture proc tree as HOST_PROC, and what the code
// under test writes to standard output.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace yuntai::status::testing {

// A fixture tree under tests/fixtures/proc.
inline std::string fixtureRoot(const std::string& name) {
  return std::string(YUNTAI_PROC_FIXTURES) + "/" + name;
}

// Points HOST_PROC at `root` for one scope, then restores the previous value.
class ScopedHostProc {
 public:
  explicit ScopedHostProc(const std::string& root) {
    if (const char* old = std::getenv("HOST_PROC")) saved_ = old, hadValue_ = true;
    ::setenv("HOST_PROC", root.c_str(), 1);
  }
  ~ScopedHostProc() {
    if (hadValue_) ::setenv("HOST_PROC", saved_.c_str(), 1);
    else ::unsetenv("HOST_PROC");
  }
  ScopedHostProc(const ScopedHostProc&) = delete;
  ScopedHostProc& operator=(const ScopedHostProc&) = delete;

 private:
  std::string saved_;
  bool hadValue_ = false;
};

// Sends descriptor 1 to a temporary file until text() is called.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()), saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() { restore(); if (file_) std::fclose(file_); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::FILE* file_;
  int saved_;
};

}  // namespace yuntai::status::testing
