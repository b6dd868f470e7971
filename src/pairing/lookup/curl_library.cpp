/*
 * Fills a CurlLibrary table with pointers found by name, so callers reach libcurl through the
 * table. load_functions is given look_up_all to run on the library, and a table is returned only
 * if every lookup succeeded.
 */
#include "pairing/lookup/curl_library.h"

#include "pairing/lookup/loaded_library.h"

namespace yuntai::pairing {
namespace {

// Every function the client calls; else the loader's words for the first one missing.
Result<CurlLibrary> look_up_all(void* library) {
  CurlLibrary f;
  // The whole list is built before the loop starts, so all ten lookups run even if the first
  // fails.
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

}  // namespace

Result<CurlLibrary> load_curl_library(const char* name) {
  return load_functions(name, look_up_all);
}

}  // namespace yuntai::pairing
