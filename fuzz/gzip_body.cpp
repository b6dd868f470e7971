// The address service's answer as the client undoes it: the Content-Encoding test
// takes exactly one gzip (or x-gzip) coding, however blanks and empty elements lie; the
// gzip decoder never gives more than its limit, and gives back any bytes that zlib
// wrote as gzip members, but not from a cut one.
//
// Input: a Content-Encoding value, a line feed, then a body.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pairing/lookup/gzip_decoder.h"
#include "pairing/lookup/https_client.h"
#include "pairing/lookup/libraries.h"

namespace {

using yuntai::fuzz::check;
using namespace yuntai::pairing;
using yuntai::pairing::detail::is_gzip_alone;

constexpr std::size_t kLimit = 1 << 16;

const ZlibLibrary& zlib() {
  static const ZlibLibrary library = [] {
    auto loaded = load_zlib_library();
    check(loaded.ok(), "zlib loads");
    return *loaded;
  }();
  return library;
}

// `bytes` as one gzip member, written by zlib itself.
std::string gzip_member(std::string_view bytes) {
  z_stream stream{};
  check(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) ==
            Z_OK,
        "deflate starts");
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  check(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate ends");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void check_coding(std::string_view value) {
  const bool alone = is_gzip_alone(value);
  check(is_gzip_alone(" ," + std::string(value) + ", ,") == alone,
        "empty elements count for nothing");
  if (alone) check(!is_gzip_alone(std::string(value) + ",br"), "a second coding is not gzip alone");
}

void check_body(std::string_view body) {
  const auto decoded = decode_gzip(zlib(), body, kLimit);
  if (decoded) check(decoded->size() <= kLimit, "no more than the limit comes out");

  // The body as plain bytes, in two members split in the middle.
  const std::size_t half = body.size() / 2;
  const std::string coded = gzip_member(body.substr(0, half)) + gzip_member(body.substr(half));
  const auto back = decode_gzip(zlib(), coded, kLimit);
  check(back && *back == body, "zlib's members decode to their bytes");
  const auto cut = decode_gzip(zlib(), std::string_view(coded).substr(0, coded.size() - 1), kLimit);
  check(!cut && cut.error() == GzipFault::truncated, "a cut member is truncated");
  if (!body.empty()) {
    const auto small = decode_gzip(zlib(), coded, body.size() - 1);
    check(!small && small.error() == GzipFault::too_large, "past the limit is too large");
  }
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto lf = input.find('\n');
  check_coding(input.substr(0, lf));
  check_body(lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1));
  return 0;
}
