// The library tables of the dynamic build: each library loaded through dlopen, at once
// and for the rest of the lookup process (TLS libraries cannot be unloaded anyway), and
// every function of its table looked up in it.

#include <dlfcn.h>

#include <string>

#include "pairing/lookup/libraries.h"

namespace yuntai::pairing {
namespace {

std::string loader_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

std::string load_failure(const char* name, const std::string& cause) {
  return std::string("cannot load ") + name + ": " + cause;
}

// The library `name`, loaded at once and for the rest of the process; else
// "cannot load NAME: " and the loader's words.
Result<void*> open_library(const char* name) {
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Error{load_failure(name, loader_error())};
  return library;
}

// `symbol` of `library` into `slot`; else the loader's words.
Result<void> look_up_symbol(void* library, const char* symbol, void*& slot) {
  ::dlerror();
  slot = ::dlsym(library, symbol);
  if (slot == nullptr) return Error{loader_error()};
  return {};
}

// For a library that lacks a function: "cannot load NAME: " and `cause`; the library
// is let go.
Error refuse_library(void* library, const char* name, const Error& cause) {
  ::dlclose(library);
  return Error{load_failure(name, cause.text)};
}

template <class Function>
Result<void> look_up(void* library, const char* symbol, Function*& slot) {
  void* address = nullptr;
  Result<void> found = look_up_symbol(library, symbol, address);
  if (found) slot = reinterpret_cast<Function*>(address);
  return found;
}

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

// Every function the client calls; else the loader's words for the first one missing.
Result<CurlLibrary> look_up_curl(void* library) {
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
           look_up(library, "curl_slist_append", f.slist_append),
           look_up(library, "curl_slist_free_all", f.slist_free_all),
       }) {
    if (!found) return found.error();
  }
  return f;
}

// Every function the decoder calls; else the loader's words for the first one missing.
Result<ZlibLibrary> look_up_zlib(void* library) {
  ZlibLibrary f;
  for (const Result<void>& found : {
           look_up(library, "inflateInit2_", f.inflate_init2),
           look_up(library, "inflate", f.inflate),
           look_up(library, "inflateReset", f.inflate_reset),
           look_up(library, "inflateEnd", f.inflate_end),
       }) {
    if (!found) return found.error();
  }
  return f;
}

}  // namespace

Result<CurlLibrary> load_curl_library(const char* name) {
  return load_functions(name, look_up_curl);
}

Result<ZlibLibrary> load_zlib_library(const char* name) {
  return load_functions(name, look_up_zlib);
}

}  // namespace yuntai::pairing
