/*
 * Walks the calling thread's stack and turns each return address into a line with its number,
 * address, symbol with offset, and module.
 */
#include "service/http/stack_dump.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/text.h"

namespace yuntai::service {
namespace {

constexpr int kMaxFrames = 64;

std::string_view base_name(const char* path) {
  return path == nullptr ? "?" : last_path_element(path);
}

void append_symbol(std::string& out, const char* mangled) {
  int status = 0;
  // The demangler allocates with malloc, hence free as the deleter. A name it rejects, such as a
  // plain C "main", is printed unchanged.
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  out += status == 0 && plain ? plain.get() : mangled;
}

void append_frame(std::string& out, int index, void* address) {
  char number[64];
  std::snprintf(number, sizeof number, "#%d %p ", index, address);
  out += number;
  // Zeroed so that a failed lookup leaves dli_fname null, which base_name prints as "?".
  Dl_info info{};
  if (::dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
    append_symbol(out, info.dli_sname);
    std::snprintf(
        number, sizeof number, "+0x%zx",
        static_cast<std::size_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_saddr)));
    out += number;
  } else {
    out += '?';
  }
  out += " (";
  out += base_name(info.dli_fname);
  out += ")\n";
}

}  // namespace

std::string stack_dump(std::size_t limit) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  std::string out = "thread " + std::to_string(::gettid()) + " [recovering]:\n";
  // Frame 0 is this function, so the dump starts at 1 and numbers the caller #0. The size is
  // tested before each line, so the last may overrun `limit` and is cut below.
  for (int i = 1; i < count && out.size() < limit; ++i) append_frame(out, i - 1, frames[i]);
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace yuntai::service
