/*
 * Opens shared libraries and finds their symbols through the dynamic loader, turning a failure
 * into an Error that carries the loader's words.
 */
#include "pairing/lookup/loaded_library.h"

#include <dlfcn.h>

namespace yuntai::pairing {
namespace {

std::string loader_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

std::string load_failure(const char* name, const std::string& cause) {
  return std::string("cannot load ") + name + ": " + cause;
}

}  // namespace

Result<void*> open_library(const char* name) {
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Error{load_failure(name, loader_error())};
  return library;
}

Result<void> look_up_symbol(void* library, const char* symbol, void*& slot) {
  ::dlerror();
  // The loader's error was cleared just before, so words read after a failure belong to this
  // symbol and not to an earlier call.
  slot = ::dlsym(library, symbol);
  if (slot == nullptr) return Error{loader_error()};
  return {};
}

Error refuse_library(void* library, const char* name, const Error& cause) {
  ::dlclose(library);
  return Error{load_failure(name, cause.text)};
}

}  // namespace yuntai::pairing
