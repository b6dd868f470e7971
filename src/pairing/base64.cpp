// Placeholder until the encoder lands.
#include "pairing/base64.h"
namespace yuntai::pairing {
std::string base64_encode(std::string_view) { return {}; }
}  // namespace yuntai::pairing
