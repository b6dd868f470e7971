// Placeholder until the renderer lands.
#include "pairing/qr_render.h"
namespace yuntai::pairing {
std::string render_qr_block(const QrBitmap&) { return {}; }
}  // namespace yuntai::pairing
