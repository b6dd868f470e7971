/*
 * Turns an exception thrown by a request handler into a log entry and an error response, and
 * renders the current call stack as text for that entry. Each Middleware here wraps the next
 * Handler in a coroutine lambda. When the inner handler throws, its exception goes through
 * thrown_text, stack_dump and panic_report to the context's logger before respond_error runs.
 * Frames are named through dladdr, or placed by walking the loaded objects' segments when no
 * symbol is found.
 */
#include "service/http/middleware.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/text.h"
#include "service/http/response.h"

namespace yuntai::service {

// ---- The stack dump ----

namespace {

// Deeper stacks lose their outermost frames; stack_dump skips the first entry, so at most 63 are
// printed.
constexpr int kMaxFrames = 64;

std::string_view base_name(const char* path) {
  return path == nullptr ? "?" : last_path_element(path);
}

void append_symbol(std::string& out, const char* mangled) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free. A plain C name such as
  // "main" gives a nonzero status, and the raw name is printed.
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  out += status == 0 && plain ? plain.get() : mangled;
}

// The loaded object an address lies in, and where that object was placed.
struct Placement {
  std::uintptr_t address = 0;
  const char* name = nullptr;  // empty for the program itself
  std::uintptr_t base = 0;
};

int find_placement(dl_phdr_info* info, std::size_t, void* data) {
  auto& placement = *static_cast<Placement*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    // Testing the lower bound first keeps the unsigned subtraction from wrapping. With start
    // 0x1000 and p_memsz 0x200, 0x11ff matches and 0x1200 does not.
    if (segment.p_type == PT_LOAD && placement.address >= start &&
        placement.address - start < segment.p_memsz) {
      placement.name = info->dlpi_name;
      placement.base = info->dlpi_addr;
      // A nonzero value ends the walk and becomes dl_iterate_phdr's own result, which
      // append_offset compares with 0.
      return 1;
    }
  }
  return 0;
}

// "(object+0xOFFSET)": where a frame without a symbol lies in its object. A static
// binary has no symbols to look up at run time (the C library's lookup needs a dynamic
// linker); the offset is what addr2line takes, given the unstripped binary.
void append_offset(std::string& out, void* address) {
  Placement placement{reinterpret_cast<std::uintptr_t>(address)};
  if (::dl_iterate_phdr(find_placement, &placement) == 0) {
    out += "(?)";
    return;
  }
  const char* name = placement.name;
  if (name == nullptr || *name == '\0') name = program_invocation_name;
  char offset[32];
  std::snprintf(offset, sizeof offset, "+0x%zx",
                static_cast<std::size_t>(placement.address - placement.base));
  out += '(';
  out += base_name(name);
  out += offset;
  out += ')';
}

void append_frame(std::string& out, int index, void* address) {
  char number[64];
  std::snprintf(number, sizeof number, "#%d %p ", index, address);
  out += number;
  Dl_info info{};
  // dladdr can succeed by finding the object alone, leaving dli_sname and dli_saddr null, so both
  // tests are needed.
  if (::dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
    append_symbol(out, info.dli_sname);
    std::snprintf(
        number, sizeof number, "+0x%zx",
        static_cast<std::size_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_saddr)));
    out += number;
    out += " (";
    out += base_name(info.dli_fname);
    out += ')';
  } else {
    out += "? ";
    append_offset(out, address);
  }
  out += '\n';
}

}  // namespace

std::string stack_dump(std::size_t limit) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  std::string out = "thread " + std::to_string(::gettid()) + " [recovering]:\n";
  // Entry 0 is this function's own frame, so printing starts at 1 and numbers it #0. The size is
  // checked only between frames; the last one may overshoot, and the resize trims it.
  for (int i = 1; i < count && out.size() < limit; ++i) append_frame(out, i - 1, frames[i]);
  if (out.size() > limit) out.resize(limit);
  return out;
}

// ---- Panic recovery ----

std::string detail::thrown_text(const std::exception_ptr& thrown) {
  // Rethrowing recovers the thrown type; `thrown` must not be null.
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text == nullptr ? "(null)" : text;
  } catch (int value) {
    return std::to_string(value);
  } catch (...) {
    return "unknown exception";
  }
}

std::string detail::panic_report(std::string_view error_text, std::string_view dump) {
  std::string message = "[PANIC RECOVER] ";
  message += error_text;
  message += ' ';
  message += dump;
  message += '\n';
  return message;
}

Middleware panic_recovery() {
  return [](Handler next) -> Handler {
    // The coroutine reads `next` from this closure, so the returned Handler and the context must
    // outlive the awaitable.
    return [next = std::move(next)](Context& context) -> boost::asio::awaitable<HandlerResult> {
      std::exception_ptr thrown;
      try {
        co_return co_await next(context);
      } catch (...) {
        // Keeps the exception alive past the catch block for thrown_text to rethrow.
        thrown = std::current_exception();
      }
      // The dump is taken here, where the failing request's frames are still below us,
      // before the report is composed.
      const std::string text = detail::thrown_text(thrown);
      const std::string dump = stack_dump(kStackDumpBytes);
      context.logger().log(Level::unconditional, detail::panic_report(text, dump));
      respond_error(HandlerError{Error{text}}, context);
      co_return HandlerResult{};
    };
  };
}

// ---- The log-threshold step ----

Middleware customLogger() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Context& context) -> boost::asio::awaitable<HandlerResult> {
      // Set before `next` runs; nothing here restores the former threshold afterwards.
      context.logger().set_threshold(Level::error);
      co_return co_await next(context);
    };
  };
}

}  // namespace yuntai::service
