#pragma once
// Base64 of the binding ID, the text the QR symbol carries.

#include <string>
#include <string_view>

namespace yuntai::pairing {

// RFC 4648 standard alphabet, padded with "=", no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace yuntai::pairing
