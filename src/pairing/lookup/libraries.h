#pragma once
// The two libraries the address lookup calls, as tables of functions: libcurl for the
// HTTPS client, zlib for the gzip decoder. The dynamic build loads them through dlopen
// in the lookup process only, so that the serving agent never maps them or their TLS
// libraries, and Debian's security updates of them reach the agent
// (loaded_libraries.cpp); the static build links them in and hands out the same tables
// (linked_libraries.cpp). The headers still give the types and constants.

#include <curl/curl.h>
#include <zlib.h>

#include "common/result.h"

namespace yuntai::pairing {

// ---- libcurl ------------------------------------------------------------------------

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

// ---- zlib ---------------------------------------------------------------------------

// The zlib functions the gzip decoder calls.
struct ZlibLibrary {
  // What the inflateInit2 macro calls: it passes the header's version and stream size.
  int (*inflate_init2)(z_streamp stream, int window_bits, const char* version,
                       int stream_size) = nullptr;
  int (*inflate)(z_streamp stream, int flush) = nullptr;
  int (*inflate_reset)(z_streamp stream) = nullptr;
  int (*inflate_end)(z_streamp stream) = nullptr;
};

inline constexpr const char* kZlibLibraryName = "libz.so.1";

// Loads the library and looks up every function; else "cannot load NAME: " and the
// loader's words. It stays loaded for the rest of the process.
Result<ZlibLibrary> load_zlib_library(const char* name = kZlibLibraryName);

}  // namespace yuntai::pairing
