// The library tables of the static build: libcurl and zlib linked into the program,
// the same functions the loaded libraries give, taken from the program itself.

#include <nss.h>
#include <openssl/ssl.h>

#include "pairing/lookup/libraries.h"

namespace yuntai::pairing {
namespace {

// A statically linked C library must not load the host's plug-ins: it would map a
// module built against the host's own C library, and crash in it. Host names are then
// looked up in /etc/hosts and by DNS only, which that C library has built in. Nor is
// the host's OpenSSL configuration read: another OpenSSL wrote it, and the trust store
// is handed over explicitly anyway. Both happen in the process that makes the
// request, before libcurl starts.
void keep_to_built_in_parts() {
  ::__nss_configure_lookup("hosts", "files dns");
  ::OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

}  // namespace

// The name is that of the library the dynamic build would load; nothing is loaded here.
Result<CurlLibrary> load_curl_library(const char*) {
  keep_to_built_in_parts();
  CurlLibrary f;
  f.global_init = &::curl_global_init;
  f.global_cleanup = &::curl_global_cleanup;
  f.easy_init = &::curl_easy_init;
  f.easy_cleanup = &::curl_easy_cleanup;
  f.easy_setopt = &::curl_easy_setopt;
  f.easy_perform = &::curl_easy_perform;
  f.easy_getinfo = &::curl_easy_getinfo;
  f.easy_strerror = &::curl_easy_strerror;
  f.slist_append = &::curl_slist_append;
  f.slist_free_all = &::curl_slist_free_all;
  return f;
}

// The name is that of the library the dynamic build would load; nothing is loaded here.
Result<ZlibLibrary> load_zlib_library(const char*) {
  ZlibLibrary f;
  f.inflate_init2 = &::inflateInit2_;
  f.inflate = &::inflate;
  f.inflate_reset = &::inflateReset;
  f.inflate_end = &::inflateEnd;
  return f;
}

}  // namespace yuntai::pairing
