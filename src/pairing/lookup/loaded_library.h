#pragma once
// Shared libraries reached through dlopen, in the lookup process only, so that the
// serving agent never maps them. Each library's header still gives the types.

#include <string>

#include "common/result.h"

namespace yuntai::pairing {

// The library `name`, loaded at once and for the rest of the process; else
// "cannot load NAME: " and the loader's words.
Result<void*> open_library(const char* name);

// `symbol` of `library` into `slot`; else the loader's words.
Result<void> look_up_symbol(void* library, const char* symbol, void*& slot);

template <class Function>
Result<void> look_up(void* library, const char* symbol, Function*& slot) {
  void* address = nullptr;
  Result<void> found = look_up_symbol(library, symbol, address);
  if (found) slot = reinterpret_cast<Function*>(address);
  return found;
}

// For a library that lacks a function: "cannot load NAME: " and `cause`; the library
// is let go.
Error refuse_library(void* library, const char* name, const Error& cause);

// The library `name` with the functions `look_up_all` finds in it; a library that
// lacks one is let go.
template <class Functions>
Result<Functions> load_functions(const char* name, Result<Functions> (*look_up_all)(void*)) {
  const Result<void*> library = open_library(name);
  if (!library) return library.error();
  Result<Functions> functions = look_up_all(*library);
  if (!functions) return refuse_library(*library, name, functions.error());
  return functions;
}

}  // namespace yuntai::pairing
