/*
 * Runs the encoder from text to bitmap: the first step picks the version, which then fixes the
 * data capacity, the block layout and the symbol that is finally copied inside a light margin.
 */
#include "pairing/qr/symbol.h"

#include "pairing/qr/codewords.h"
#include "pairing/qr/mask.h"
#include "pairing/qr/segments.h"

namespace yuntai::pairing {

namespace detail {

QrBitmap with_quiet_zone(const qr::QrMatrix& symbol) {
  const int side = symbol.side() + 2 * kQuietZoneModules;
  // Every module starts light, so copying the symbol at an offset leaves the margin untouched;
  // version 1 gives 21 + 2 * 4 = 29 modules a side.
  std::vector<std::uint8_t> dark(static_cast<std::size_t>(side) * side, 0);
  for (int y = 0; y < symbol.side(); ++y)
    for (int x = 0; x < symbol.side(); ++x)
      dark[static_cast<std::size_t>(y + kQuietZoneModules) * side + x + kQuietZoneModules] =
          symbol.dark(x, y) ? 1 : 0;
  return QrBitmap(side, std::move(dark));
}

}  // namespace detail

Result<QrBitmap> build_qr_bitmap(std::string_view text) {
  Result<qr::EncodedStream> stream = qr::encode_stream(text);
  if (!stream) return std::move(stream).error();
  const int version = stream->version;
  const auto data = qr::complete_stream(std::move(stream->bits), qr::data_capacity_bits(version));
  const auto codewords = qr::interleave_with_error_correction(data, version);
  const qr::MaskedSymbol symbol = qr::choose_mask(version, codewords);
  return detail::with_quiet_zone(symbol.matrix);
}

}  // namespace yuntai::pairing
