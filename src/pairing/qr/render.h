#pragma once
// Terminal rendering of a QR bitmap with half-block characters, two module rows a line.

#include <string>

#include "pairing/qr/symbol.h"

namespace yuntai::pairing {

// (side + 1) / 2 lines of `side` characters, each ended by a line feed.
std::string render_qr_block(const QrBitmap& bitmap);

}  // namespace yuntai::pairing
