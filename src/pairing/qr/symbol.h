#pragma once
// QR Code symbols at error-correction level M with their quiet zone: the whole encoder,
// from a text to the modules of its bitmap.
//
// Layers, in the order the encoder runs them (each a header of this folder):
//   segments.h   text -> segments -> bit stream, at the smallest version that holds it
//   codewords.h  bit stream -> data codewords -> blocks with error correction, interleaved
//   matrix.h     function patterns drawn, the codeword bits placed around them
//   mask.h       the eight masks scored, the lowest kept
//   symbol.h     all of it, and the quiet zone around the chosen symbol (this file)
// render.h draws a bitmap on the terminal.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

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

// The level-M symbol of a text (any bytes) with its quiet zone, at the smallest version
// that holds it and with the mask of lowest penalty score. Fails with "no data to
// encode", "length too long to be represented" or "content too long to encode".
Result<QrBitmap> build_qr_bitmap(std::string_view text);

// Details for tests follow; not part of the interface.
namespace detail {

// The symbol in the middle of a light bitmap, kQuietZoneModules wider on every side.
QrBitmap with_quiet_zone(const qr::QrMatrix& symbol);

}  // namespace detail
}  // namespace yuntai::pairing
