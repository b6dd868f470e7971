/*
 * Loads libcurl and zlib and checks that the function tables work, first by looking for null
 * pointers, then by a few real calls. Each loader returns a Result, holding either the complete
 * table or an error text. The failure tests ask for a library that does not exist and for one that
 * exists but lacks the functions, and so cover both steps of a load.
 */
#include "pairing/lookup/libraries.h"

#include <gtest/gtest.h>

#include <string>

namespace yuntai::pairing {
namespace {

TEST(CurlLibrary, LoadsEveryFunctionTheClientCalls) {
  const Result<CurlLibrary> load = load_curl_library();
  ASSERT_TRUE(load.ok()) << load.error().text;
  // A reference into `load`, which therefore has to outlive every use of `f`.
  const CurlLibrary& f = *load;
  const struct {
    const char* name;
    bool present;
  } functions[] = {
      {"global_init", f.global_init != nullptr},   {"global_cleanup", f.global_cleanup != nullptr},
      {"easy_init", f.easy_init != nullptr},       {"easy_cleanup", f.easy_cleanup != nullptr},
      {"easy_setopt", f.easy_setopt != nullptr},   {"easy_perform", f.easy_perform != nullptr},
      {"easy_getinfo", f.easy_getinfo != nullptr}, {"easy_strerror", f.easy_strerror != nullptr},
      {"slist_append", f.slist_append != nullptr}, {"slist_free_all", f.slist_free_all != nullptr},
  };
  for (const auto& function : functions) {
    // The loop sees only a bool, so the trace is what names the missing function.
    SCOPED_TRACE(function.name);
    EXPECT_TRUE(function.present);
  }
  // global_init has to precede the first handle, and the handle is freed before global_cleanup.
  ASSERT_EQ(f.global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* handle = f.easy_init();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(set_option(f, handle, CURLOPT_TIMEOUT_MS, 5L), CURLE_OK);
  EXPECT_EQ(set_option(f, handle, CURLOPT_URL, "https://address.test/"), CURLE_OK);
  // A value libcurl refuses: its own error code must come back through set_option unchanged.
  EXPECT_EQ(set_option(f, handle, CURLOPT_HTTP_VERSION, 999L), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_STREQ(f.easy_strerror(CURLE_OK), "No error");
  f.easy_cleanup(handle);
  f.global_cleanup();
}

#ifndef YUNTAI_STATIC
// Only where the libraries are loaded at run time.
// A failed load hands out no functions at all: the result holds only the error.
TEST(CurlLibrary, ALibraryThatCannotBeLoadedSaysWhy) {
  const Result<CurlLibrary> load = load_curl_library("libyuntai-absent.so.4");
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(
      load.error().text,
      "cannot load libyuntai-absent.so.4: libyuntai-absent.so.4: cannot open shared object file: "
      "No such file or directory");
}

TEST(CurlLibrary, ALibraryWithoutTheFunctionsIsRefused) {
  // The math library opens without trouble, so the failure comes from the first curl symbol looked
  // up.
  const Result<CurlLibrary> load = load_curl_library("libm.so.6");
  ASSERT_FALSE(load.ok());
  EXPECT_TRUE(load.error().text.starts_with("cannot load libm.so.6: ")) << load.error().text;
  // Searched for, not compared whole, because the loader may put a path that differs between
  // systems before the symbol.
  EXPECT_NE(load.error().text.find("undefined symbol: curl_global_init"), std::string::npos)
      << load.error().text;
}
#endif

TEST(ZlibLibrary, LoadsEveryFunctionTheDecoderCalls) {
  const Result<ZlibLibrary> load = load_zlib_library();
  ASSERT_TRUE(load.ok()) << load.error().text;
  const ZlibLibrary& f = *load;
  const struct {
    const char* name;
    bool present;
  } functions[] = {
      {"inflate_init2", f.inflate_init2 != nullptr},
      {"inflate", f.inflate != nullptr},
      {"inflate_reset", f.inflate_reset != nullptr},
      {"inflate_end", f.inflate_end != nullptr},
  };
  for (const auto& function : functions) {
    SCOPED_TRACE(function.name);
    EXPECT_TRUE(function.present);
  }
  // The header this was built with and the library agree on the stream's layout.
  z_stream stream{};
  // zlib's inflateInit2 is a macro that adds the version and the stream size; through a pointer
  // both are passed by hand, and zlib answers Z_VERSION_ERROR if they do not suit it. Adding 16 to
  // MAX_WBITS, 31 in all, selects the gzip format. The zeroed stream makes zlib use its default
  // allocator.
  ASSERT_EQ(f.inflate_init2(&stream, 16 + MAX_WBITS, ZLIB_VERSION, sizeof stream), Z_OK);
  // Frees the state that inflate_init2 allocated.
  EXPECT_EQ(f.inflate_end(&stream), Z_OK);
}

#ifndef YUNTAI_STATIC
// Only where the libraries are loaded at run time.
TEST(ZlibLibrary, ALibraryThatCannotBeLoadedSaysWhy) {
  const Result<ZlibLibrary> load = load_zlib_library("libyuntai-absent.so.1");
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().text,
            "cannot load libyuntai-absent.so.1: libyuntai-absent.so.1: cannot open shared object "
            "file: No such file or directory");
}

TEST(ZlibLibrary, ALibraryWithoutTheFunctionsIsRefused) {
  const Result<ZlibLibrary> load = load_zlib_library("libm.so.6");
  ASSERT_FALSE(load.ok());
  EXPECT_TRUE(load.error().text.starts_with("cannot load libm.so.6: ")) << load.error().text;
  // The trailing underscore belongs to the name: inflateInit2_ is the exported function behind the
  // macro.
  EXPECT_NE(load.error().text.find("undefined symbol: inflateInit2_"), std::string::npos)
      << load.error().text;
}
#endif

}  // namespace
}  // namespace yuntai::pairing
