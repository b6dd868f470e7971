// The QR encoder on any text up to its limit: a symbol of a version from 1 to 40 with
// its quiet zone and three finder patterns, or exactly one of its three errors, and
// never an error for a text that byte mode holds at version 40 (2331 bytes). A sample
// of the printable texts is read back by zbarimg (Debian package zbar-tools), when it
// is there.
//
// Input: the text.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pairing/qr/symbol.h"

namespace {

using yuntai::fuzz::check;
using namespace yuntai::pairing;

constexpr std::size_t kByteCapacityAtVersion40 = 2331;
constexpr int kPixelsPerModule = 3;

// The 7 by 7 finder pattern whose top-left module is at (x, y), with its light separator
// row and column on the inner sides left aside.
bool finder_at(const QrBitmap& bitmap, int x, int y) {
  for (int dy = 0; dy < 7; ++dy) {
    for (int dx = 0; dx < 7; ++dx) {
      const int ring = std::min(std::min(dx, dy), std::min(6 - dx, 6 - dy));
      const bool dark = ring != 1;
      if (bitmap.dark(x + dx, y + dy) != dark) return false;
    }
  }
  return true;
}

void check_symbol(const QrBitmap& bitmap) {
  const int side = bitmap.side();
  const int modules = side - 2 * kQuietZoneModules;
  check((modules - 17) % 4 == 0, "the side is 4 * version + 17 and the quiet zone");
  const int version = (modules - 17) / 4;
  check(version >= 1 && version <= 40, "the version is 1 to 40");
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const bool quiet = x < kQuietZoneModules || y < kQuietZoneModules ||
                         x >= side - kQuietZoneModules || y >= side - kQuietZoneModules;
      if (quiet) check(!bitmap.dark(x, y), "the quiet zone is light");
    }
  }
  const int q = kQuietZoneModules;
  check(finder_at(bitmap, q, q) && finder_at(bitmap, side - q - 7, q) &&
            finder_at(bitmap, q, side - q - 7),
        "three finder patterns");
}

bool printable(std::string_view text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

std::uint32_t hash(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

bool zbarimg_available() {
  static const bool available = std::system("command -v zbarimg >/dev/null 2>&1") == 0;
  return available;
}

// What zbarimg reads from the bitmap drawn as a greyscale image.
std::string read_back(const QrBitmap& bitmap) {
  const auto path = yuntai::fuzz::scratch_folder() / "symbol.pgm";
  {
    const int width = bitmap.side() * kPixelsPerModule;
    std::string image = "P5\n" + std::to_string(width) + " " + std::to_string(width) + "\n255\n";
    for (int y = 0; y < width; ++y)
      for (int x = 0; x < width; ++x)
        image += bitmap.dark(x / kPixelsPerModule, y / kPixelsPerModule) ? '\0' : '\xff';
    yuntai::fuzz::write_file(path, image);
  }
  const std::string command = "zbarimg --raw -q -Sdisable -Sqrcode.enable '" + path.string() + "'";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    ::pclose(pipe);
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bitmap = build_qr_bitmap(text);
  if (!bitmap) {
    const std::string& why = bitmap.error().text;
    check(why == "no data to encode" || why == "length too long to be represented" ||
              why == "content too long to encode",
          "one of the encoder's three errors");
    check((why == "no data to encode") == text.empty(), "no data exactly for an empty text");
    if (!text.empty())
      check(text.size() > kByteCapacityAtVersion40, "what byte mode holds is encoded");
    return 0;
  }
  check_symbol(*bitmap);
  if (printable(text) && hash(text) % 1024 == 0 && zbarimg_available()) {
    check(read_back(*bitmap) == text, "the sample reads back as its text");
  }
  return 0;
}
