#include "pairing/qr/render.h"

#include <string_view>

namespace yuntai::pairing {
namespace {

// Ink stands for light modules, the terminal background for dark ones.
constexpr std::string_view kBothLight = "\u2588";  // full block
constexpr std::string_view kBothDark = " ";
constexpr std::string_view kUpperLightOnly = "\u2580";  // upper half block
constexpr std::string_view kLowerLightOnly = "\u2584";  // lower half block

std::string_view cell(bool upper_dark, bool lower_dark) {
  if (upper_dark) return lower_dark ? kBothDark : kLowerLightOnly;
  return lower_dark ? kUpperLightOnly : kBothLight;
}

}  // namespace

std::string render_qr_block(const QrBitmap& bitmap) {
  const int side = bitmap.side();
  std::string block;
  block.reserve(static_cast<std::size_t>((side + 1) / 2) *
                (static_cast<std::size_t>(side) * 3 + 1));
  for (int y = 0; y < side; y += 2) {
    // An odd last row has no partner: its lower half counts as dark (background).
    for (int x = 0; x < side; ++x)
      block += cell(bitmap.dark(x, y), y + 1 >= side || bitmap.dark(x, y + 1));
    block += '\n';
  }
  return block;
}

}  // namespace yuntai::pairing
