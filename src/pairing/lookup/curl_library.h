#pragma once
// libcurl reached through dlopen, so that only the process making the request maps it
// and its TLS libraries. The header still gives the types and constants. The static
// build links libcurl in instead (linked_curl_library.cpp) and hands out the same table.

#include <curl/curl.h>

#include "common/result.h"

namespace yuntai::pairing {

// The libcurl functions the HTTPS client calls.
struct CurlLibrary {
  CURLcode (*global_init)(long flags) = nullptr;
  void (*global_cleanup)() = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  // Variadic: the argument must have the type the option takes (see set_option).
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
};

inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// Loads the library and looks up every function; else "cannot load NAME: " and the
// loader's words. It stays loaded for the rest of the process: TLS libraries cannot be
// unloaded anyway.
Result<CurlLibrary> load_curl_library(const char* name = kCurlLibraryName);

// Typed forms of easy_setopt: each passes its argument with exactly the type libcurl
// reads for that kind of option, which the variadic pointer would not check. A bare 0
// is ambiguous on purpose.
inline CURLcode set_option(const CurlLibrary& curl, CURL* handle, CURLoption option, long value) {
  return curl.easy_setopt(handle, option, value);
}
inline CURLcode set_option(const CurlLibrary& curl, CURL* handle, CURLoption option,
                           const char* text) {
  return curl.easy_setopt(handle, option, text);
}
inline CURLcode set_option(const CurlLibrary& curl, CURL* handle, CURLoption option, char* buffer) {
  return curl.easy_setopt(handle, option, buffer);
}
inline CURLcode set_option(const CurlLibrary& curl, CURL* handle, CURLoption option, void* data) {
  return curl.easy_setopt(handle, option, data);
}
inline CURLcode set_option(const CurlLibrary& curl, CURL* handle, CURLoption option,
                           curl_blob* blob) {
  return curl.easy_setopt(handle, option, blob);
}
inline CURLcode set_option(const CurlLibrary& curl, CURL* handle, CURLoption option,
                           curl_write_callback f) {
  return curl.easy_setopt(handle, option, f);
}
inline CURLcode set_option(const CurlLibrary& curl, CURL* handle, CURLoption option,
                           curl_xferinfo_callback f) {
  return curl.easy_setopt(handle, option, f);
}
inline CURLcode set_option(const CurlLibrary& curl, CURL* handle, CURLoption option,
                           curl_ssl_ctx_callback f) {
  return curl.easy_setopt(handle, option, f);
}

}  // namespace yuntai::pairing
