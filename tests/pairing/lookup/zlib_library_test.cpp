/*
 * Checks that load_zlib_library returns a set of working zlib function pointers, and that a failed
 * load explains itself in its error text. The failure tests pass a library name to open at run
 * time, so they are compiled only without YUNTAI_STATIC.
 */
#include "pairing/lookup/zlib_library.h"

#include <gtest/gtest.h>

#include <string>

namespace yuntai::pairing {
namespace {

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
  // inflateInit2_ returns Z_VERSION_ERROR if the structure size or the major version differs from
  // its own. Adding 16 to the window bits selects the gzip format.
  ASSERT_EQ(f.inflate_init2(&stream, 16 + MAX_WBITS, ZLIB_VERSION, sizeof stream), Z_OK);
  EXPECT_EQ(f.inflate_end(&stream), Z_OK);
}

#ifndef YUNTAI_STATIC
// Only where the libraries are loaded at run time.
TEST(ZlibLibrary, ALibraryThatCannotBeLoadedSaysWhy) {
  const Result<ZlibLibrary> load = load_zlib_library("libyuntai-absent.so.1");
  ASSERT_FALSE(load.ok());
  // The name appears twice because the loader's own message also begins with it.
  EXPECT_EQ(load.error().text,
            "cannot load libyuntai-absent.so.1: libyuntai-absent.so.1: cannot open shared object "
            "file: No such file or directory");
}

TEST(ZlibLibrary, ALibraryWithoutTheFunctionsIsRefused) {
  // The math library opens normally, so what fails here is the lookup of the first zlib symbol.
  const Result<ZlibLibrary> load = load_zlib_library("libm.so.6");
  ASSERT_FALSE(load.ok());
  EXPECT_TRUE(load.error().text.starts_with("cannot load libm.so.6: ")) << load.error().text;
  EXPECT_NE(load.error().text.find("undefined symbol: inflateInit2_"), std::string::npos)
      << load.error().text;
}
#endif

}  // namespace
}  // namespace yuntai::pairing
