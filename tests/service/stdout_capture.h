#pragma once
// Catches what is written to descriptor 1 while it lives (the logger writes there).

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace yuntai::service::testing {

class StdoutCapture {
 public:
  StdoutCapture() {
    ::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK);
    ::dup2(pipe_[1], STDOUT_FILENO);
  }
  ~StdoutCapture() { restore(); }

  // Everything written so far (up to the pipe's capacity), and ends the capture.
  std::string finish() {
    restore();
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipe_[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(pipe_[1]);
    saved_ = -1;
  }

  int saved_ = -1;
  int pipe_[2] = {-1, -1};
};

}  // namespace yuntai::service::testing
