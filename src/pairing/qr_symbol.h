#pragma once
// QR Code symbols at error-correction level M, with their quiet zone.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yuntai::pairing {

namespace qr {
class QrMatrix;
}

inline constexpr int kQuietZoneModules = 4;

// The symbol surrounded by a 4-module light quiet zone; side = 4 * version + 25.
class QrBitmap {
 public:
  QrBitmap() = default;
  QrBitmap(int side, std::vector<std::uint8_t> dark) : side_(side), dark_(std::move(dark)) {}
  int side() const { return side_; }
  bool dark(int x, int y) const { return dark_[static_cast<std::size_t>(y) * side_ + x] != 0; }

 private:
  int side_ = 0;
  std::vector<std::uint8_t> dark_;  // row-major, 1 = dark
};

struct QrBuild {
  bool ok = false;
  QrBitmap bitmap;    // when ok
  std::string error;  // when not: "no data to encode", "length too long to be
                      // represented" or "content too long to encode"
};

// The level-M symbol of a text (any bytes) with its quiet zone, at the smallest version
// that holds it and with the mask of lowest penalty score.
QrBuild build_qr_bitmap(std::string_view text);

// The symbol in the middle of a light bitmap, kQuietZoneModules wider on every side.
QrBitmap with_quiet_zone(const qr::QrMatrix& symbol);

}  // namespace yuntai::pairing
