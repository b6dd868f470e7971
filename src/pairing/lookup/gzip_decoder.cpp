#include "pairing/lookup/gzip_decoder.h"

#include <algorithm>
#include <limits>

namespace yuntai::pairing {
namespace {

// 16 added to the window size: a gzip wrapper is required, and zlib checks its CRC and
// length.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

// The inflate state, ended whichever way decoding ends.
class Inflater {
 public:
  explicit Inflater(const ZlibLibrary& zlib) : zlib_(zlib) {
    ready_ = zlib_.inflate_init2(&stream_, kGzipWindowBits, ZLIB_VERSION,
                                 static_cast<int>(sizeof stream_)) == Z_OK;
  }
  ~Inflater() {
    if (ready_) zlib_.inflate_end(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  const ZlibLibrary& zlib_;
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

std::string_view gzip_fault_text(GzipFault fault) {
  switch (fault) {
    case GzipFault::truncated:
      return "gzip: unexpected end of stream";
    case GzipFault::invalid_data:
      return "gzip: invalid data";
    case GzipFault::too_large:
      return "gzip: decoded body too large";
    case GzipFault::out_of_memory:
      return "gzip: out of memory";
  }
  return "gzip: invalid data";
}

Result<std::string, GzipFault> decode_gzip(const ZlibLibrary& zlib, std::string_view coded,
                                           std::size_t max_bytes) {
  std::string decoded;
  if (coded.empty()) return decoded;
  Inflater inflater(zlib);
  if (!inflater.ready()) return GzipFault::out_of_memory;
  z_stream& stream = inflater.stream();
  // zlib reads from a non-const pointer but never writes through it.
  auto* next = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  std::size_t left = coded.size();

  char chunk[16384];
  for (;;) {
    // Input is handed over in pieces zlib's counter can hold.
    if (stream.avail_in == 0 && left > 0) {
      stream.next_in = next;
      stream.avail_in =
          static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
      next += stream.avail_in;
      left -= stream.avail_in;
    }
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    const int status = zlib.inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - stream.avail_out;
    if (produced > max_bytes - decoded.size()) return GzipFault::too_large;
    decoded.append(chunk, produced);

    switch (status) {
      case Z_OK:
        continue;
      case Z_STREAM_END:
        // A member ended; whatever follows must be another member.
        if (stream.avail_in == 0 && left == 0) return decoded;
        if (zlib.inflate_reset(&stream) != Z_OK) return GzipFault::invalid_data;
        continue;
      case Z_BUF_ERROR:
        // No progress was possible: the output has room, so the input ran out.
        return GzipFault::truncated;
      case Z_MEM_ERROR:
        return GzipFault::out_of_memory;
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return GzipFault::invalid_data;
    }
  }
}

}  // namespace yuntai::pairing
