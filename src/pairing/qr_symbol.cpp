/*
 * Takes a text through segmentation, stream completion, error correction and mask choice to a
 * bitmap with its border; a failed encoding returns its error before any symbol is built.
 */
#include "pairing/qr_symbol.h"

#include "pairing/qr_codewords.h"
#include "pairing/qr_mask_choice.h"
#include "pairing/qr_version_choice.h"
#include "pairing/qr_version_table.h"

namespace yuntai::pairing {

QrBitmap with_quiet_zone(const qr::QrMatrix& symbol) {
  const int side = symbol.side() + 2 * kQuietZoneModules;
  // Starts all light, so the border needs no drawing; a side of 21 gives 29.
  std::vector<std::uint8_t> dark(static_cast<std::size_t>(side) * side, 0);
  for (int y = 0; y < symbol.side(); ++y)
    for (int x = 0; x < symbol.side(); ++x)
      dark[static_cast<std::size_t>(y + kQuietZoneModules) * side + x + kQuietZoneModules] =
          symbol.dark(x, y) ? 1 : 0;
  return QrBitmap(side, std::move(dark));
}

QrBuild build_qr_bitmap(std::string_view text) {
  qr::EncodedStream stream = qr::encode_stream(text);
  if (!stream.ok) return {false, {}, std::move(stream.error)};
  // Only the bits are moved out, so the version stays usable for the steps below.
  const auto data =
      qr::complete_stream(std::move(stream.bits), qr::data_capacity_bits(stream.version));
  const auto codewords = qr::interleave_with_error_correction(data, stream.version);
  const qr::MaskedSymbol symbol = qr::choose_mask(stream.version, codewords);
  return {true, with_quiet_zone(symbol.matrix), {}};
}

}  // namespace yuntai::pairing
