#include "pairing/lookup/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace yuntai::pairing {
namespace {

std::string loader_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

// Looks `symbol` up into `slot`; else the loader's words.
template <class Function>
Result<void> look_up(void* library, const char* symbol, Function*& slot) {
  ::dlerror();
  void* address = ::dlsym(library, symbol);
  if (address == nullptr) return Error{loader_error()};
  slot = reinterpret_cast<Function*>(address);
  return {};
}

// Every function the client calls; else the loader's words for the first one missing.
Result<CurlLibrary> look_up_all(void* library) {
  CurlLibrary f;
  for (const Result<void>& found : {
           look_up(library, "curl_global_init", f.global_init),
           look_up(library, "curl_global_cleanup", f.global_cleanup),
           look_up(library, "curl_easy_init", f.easy_init),
           look_up(library, "curl_easy_cleanup", f.easy_cleanup),
           look_up(library, "curl_easy_setopt", f.easy_setopt),
           look_up(library, "curl_easy_perform", f.easy_perform),
           look_up(library, "curl_easy_getinfo", f.easy_getinfo),
           look_up(library, "curl_easy_strerror", f.easy_strerror),
       }) {
    if (!found) return found.error();
  }
  return f;
}

}  // namespace

Result<CurlLibrary> load_curl_library(const char* name) {
  const std::string prefix = std::string("cannot load ") + name + ": ";
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Error{prefix + loader_error()};
  Result<CurlLibrary> functions = look_up_all(library);
  if (!functions) {
    ::dlclose(library);
    return Error{prefix + functions.error().text};
  }
  return functions;
}

}  // namespace yuntai::pairing
