// Placeholder until the encoder lands.
#include "pairing/qr_symbol.h"
namespace yuntai::pairing {
QrBuild build_qr_bitmap(std::string_view) { return {false, {}, "content too long to encode"}; }
}  // namespace yuntai::pairing
