#pragma once
// zlib reached through dlopen, like libcurl (which needs it anyway), so that only the
// lookup process maps it. The header still gives the types and constants. The static
// build links zlib in instead (linked_zlib_library.cpp).

#include <zlib.h>

#include "common/result.h"

namespace yuntai::pairing {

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
