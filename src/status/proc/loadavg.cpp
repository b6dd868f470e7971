#include "status/proc/loadavg.h"

#include "status/proc/kernel_text.h"

namespace yuntai::status {

std::optional<LoadAverages> read_loadavg() {
  KernelText file;
  const auto text = file.read_file("loadavg");
  // Unreadable or endless: as if the file were missing.
  return text ? parse_loadavg(*text) : std::nullopt;
}

std::optional<LoadAverages> parse_loadavg(std::string_view text) {
  FieldCursor fields(text);
  LoadAverages loads{};
  for (double& load : loads) {
    const std::optional<double> value = parse_double(fields.next());
    if (!value) return std::nullopt;
    load = *value;
  }
  return loads;
}

}  // namespace yuntai::status
