// Base64 of the binding ID against a reference written here bit by bit from RFC 4648:
// the same text for any bytes, of the length the padding rule gives.
//
// Input: the bytes to encode.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pairing/base64.h"

namespace {

using yuntai::fuzz::check;

// Six bits at a time from the front, most significant first; "=" up to a multiple of 4.
std::string reference_base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const std::size_t bits = bytes.size() * 8;
  for (std::size_t at = 0; at < bits; at += 6) {
    unsigned sextet = 0;
    for (std::size_t bit = at; bit < at + 6; ++bit) {
      const unsigned value =
          bit < bits ? (static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1u : 0u;
      sextet = sextet << 1 | value;
    }
    out += kAlphabet[sextet];
  }
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string encoded = yuntai::pairing::base64_encode(bytes);
  check(encoded.size() == (size + 2) / 3 * 4, "four characters for every three bytes or fewer");
  check(encoded == reference_base64(bytes), "the text is the reference's");
  return 0;
}
