#include "pairing/lookup/zlib_library.h"

#include "pairing/lookup/loaded_library.h"

namespace yuntai::pairing {
namespace {

// Every function the decoder calls; else the loader's words for the first one missing.
Result<ZlibLibrary> look_up_all(void* library) {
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

Result<ZlibLibrary> load_zlib_library(const char* name) {
  return load_functions(name, look_up_all);
}

}  // namespace yuntai::pairing
