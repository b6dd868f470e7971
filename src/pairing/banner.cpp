// Placeholder until the banner lands.
#include "pairing/banner.h"

namespace yuntai::pairing {
void show_qrcode() {}
}  // namespace yuntai::pairing
