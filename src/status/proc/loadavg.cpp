#include "status/proc/loadavg.h"

#include "status/proc/kernel_text.h"
#include "status/proc/root.h"

namespace yuntai::status {

std::optional<LoadAverages> read_loadavg() {
  const auto file = ProcPath("loadavg").open();
  if (!file) return std::nullopt;
  FileText text;
  const auto whole = text.read_whole(file->get());
  // Unreadable or endless: as if the file were missing.
  return whole ? parse_loadavg(*whole) : std::nullopt;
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
