#pragma once
// A proc root of the fuzz target's own, so that each kernel file's reader can be run on
// the same bytes as its text parser.

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "fuzz_check.h"

namespace yuntai::fuzz {

// The scratch folder as HOST_PROC, with the net folder made; call once, at start.
inline void use_scratch_proc_root() {
  std::filesystem::create_directories(scratch_folder() / "net");
  ::setenv("HOST_PROC", scratch_folder().c_str(), 1);
}

// Writes `bytes` as the kernel file `name` ("meminfo", "net/dev", ...) of that root.
inline void write_proc_file(std::string_view name, std::string_view bytes) {
  write_file(scratch_folder() / name, bytes);
}

// Whether a line reader of `buffer_bytes` takes `text` without running out of room:
// each line with its line feed fits, and so does the text after the last one with a
// byte to spare (a full buffer without a line feed is an overlong line).
inline bool lines_fit(std::string_view text, std::size_t buffer_bytes) {
  for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos;) {
    if (lf + 1 > buffer_bytes) return false;
    text.remove_prefix(lf + 1);
  }
  return text.size() < buffer_bytes;
}

}  // namespace yuntai::fuzz
