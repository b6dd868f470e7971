// zlib linked into the program, for the static build: the same functions the loaded
// library gives, taken from the program itself.

#include "pairing/lookup/zlib_library.h"

namespace yuntai::pairing {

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
