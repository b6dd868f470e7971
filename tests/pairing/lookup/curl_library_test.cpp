/*
 * Loads libcurl through load_curl_library and calls it by the pointers in the returned table. A
 * CurlLoad carries the flag, the error text and the table side by side, so the failure tests also
 * check that the table's pointers stay null.
 */
#include "pairing/lookup/curl_library.h"

#include <gtest/gtest.h>

#include <string>

namespace yuntai::pairing {
namespace {

TEST(CurlLibrary, LoadsEveryFunctionTheClientCalls) {
  const CurlLoad load = load_curl_library();
  ASSERT_TRUE(load.ok) << load.error;
  const CurlLibrary& f = load.functions;
  for (const bool present :
       {f.global_init != nullptr, f.global_cleanup != nullptr, f.easy_init != nullptr,
        f.easy_cleanup != nullptr, f.easy_setopt != nullptr, f.easy_perform != nullptr,
        f.easy_getinfo != nullptr, f.easy_strerror != nullptr}) {
    EXPECT_TRUE(present);
  }
  // libcurl's order: global_init before the first handle, and each handle freed before
  // global_cleanup.
  ASSERT_EQ(f.global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* handle = f.easy_init();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(set_option(f, handle, CURLOPT_TIMEOUT_MS, 5L), CURLE_OK);
  EXPECT_EQ(set_option(f, handle, CURLOPT_URL, "https://address.test/"), CURLE_OK);
  // libcurl refuses 999, which shows that the value reaches it and that its result code comes
  // back.
  EXPECT_EQ(set_option(f, handle, CURLOPT_HTTP_VERSION, 999L), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_STREQ(f.easy_strerror(CURLE_OK), "No error");
  f.easy_cleanup(handle);
  f.global_cleanup();
}

TEST(CurlLibrary, ALibraryThatCannotBeLoadedSaysWhy) {
  const CurlLoad load = load_curl_library("libyuntai-absent.so.4");
  EXPECT_FALSE(load.ok);
  // The part after the first colon is the dynamic loader's own message, which names the library
  // again.
  EXPECT_EQ(
      load.error,
      "cannot load libyuntai-absent.so.4: libyuntai-absent.so.4: cannot open shared object file: "
      "No such file or directory");
  EXPECT_EQ(load.functions.easy_perform, nullptr);
}

TEST(CurlLibrary, ALibraryWithoutTheFunctionsIsRefused) {
  // libm opens but lacks the curl functions, so this load fails at the symbol lookup, not at
  // opening the file.
  const CurlLoad load = load_curl_library("libm.so.6");
  EXPECT_FALSE(load.ok);
  EXPECT_TRUE(load.error.starts_with("cannot load libm.so.6: ")) << load.error;
  EXPECT_NE(load.error.find("undefined symbol: curl_global_init"), std::string::npos) << load.error;
  EXPECT_EQ(load.functions.global_init, nullptr);
}

}  // namespace
}  // namespace yuntai::pairing
