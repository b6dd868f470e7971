#include "pairing/lookup/curl_library.h"

#include <dlfcn.h>

namespace yuntai::pairing {
namespace {

std::string loader_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

// Looks `symbol` up into `slot`; false (with the loader's words in `error`) if missing.
template <class Function>
bool look_up(void* library, const char* symbol, Function*& slot, std::string& error) {
  ::dlerror();
  void* address = ::dlsym(library, symbol);
  if (address == nullptr) {
    error = loader_error();
    return false;
  }
  slot = reinterpret_cast<Function*>(address);
  return true;
}

}  // namespace

CurlLoad load_curl_library(const char* name) {
  CurlLoad load;
  const std::string prefix = std::string("cannot load ") + name + ": ";
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    load.error = prefix + loader_error();
    return load;
  }
  CurlLibrary& f = load.functions;
  std::string error;
  const bool found = look_up(library, "curl_global_init", f.global_init, error) &&
                     look_up(library, "curl_global_cleanup", f.global_cleanup, error) &&
                     look_up(library, "curl_easy_init", f.easy_init, error) &&
                     look_up(library, "curl_easy_cleanup", f.easy_cleanup, error) &&
                     look_up(library, "curl_easy_setopt", f.easy_setopt, error) &&
                     look_up(library, "curl_easy_perform", f.easy_perform, error) &&
                     look_up(library, "curl_easy_getinfo", f.easy_getinfo, error) &&
                     look_up(library, "curl_easy_strerror", f.easy_strerror, error);
  if (!found) {
    ::dlclose(library);
    load.functions = {};
    load.error = prefix + error;
    return load;
  }
  load.ok = true;
  return load;
}

}  // namespace yuntai::pairing
