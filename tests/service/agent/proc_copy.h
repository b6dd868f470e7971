#pragma once
// A copy of a fixture proc root in a folder of the test process's own, which the test may
// change while the agent reads it; removed when the copy goes.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace yuntai::service::testing {

class ProcCopy {
 public:
  // Copies `fixture` to "<temp>/yuntai-<tag>-<pid>".
  ProcCopy(const std::filesystem::path& fixture, std::string_view tag)
      : root_(std::filesystem::temp_directory_path() /
              ("yuntai-" + std::string(tag) + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::copy(fixture, root_, std::filesystem::copy_options::recursive);
  }
  ~ProcCopy() { std::filesystem::remove_all(root_); }
  ProcCopy(const ProcCopy&) = delete;
  ProcCopy& operator=(const ProcCopy&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string path() const { return root_.string(); }
  void write(const char* file, const char* text) const { std::ofstream(root_ / file) << text; }

  // Puts a FIFO where `file` was: a reader then waits until the test writes. The file's
  // text, for the test to write; false in `made` when the FIFO could not be made.
  std::string replace_with_fifo(const char* file, bool& made) const {
    std::ifstream in(root_ / file);
    std::ostringstream text;
    text << in.rdbuf();
    std::filesystem::remove(root_ / file);
    made = ::mkfifo((root_ / file).c_str(), 0600) == 0;
    return text.str();
  }

 private:
  std::filesystem::path root_;
};

}  // namespace yuntai::service::testing
