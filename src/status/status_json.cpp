// Placeholder until the encoder lands.
#include "status/status_json.h"

namespace yuntai::status {
std::optional<std::string> EncodeStatus(const Status&, std::string& out) {
  out = "{}";
  return std::nullopt;
}
}  // namespace yuntai::status
