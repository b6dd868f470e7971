#include "status/proc/loadavg.h"

#include "status/proc/kernel_text.h"
#include "status/proc/root.h"

namespace yuntai::status {

std::optional<LoadAverages> read_loadavg() {
  const auto file = ProcPath("loadavg").open();
  if (!file) return std::nullopt;
  char text[512];  // the file holds one short line
  const auto length = read_all(file->get(), text);
  if (!length) return std::nullopt;  // unreadable: as if the file were missing
  return parse_loadavg({text, *length});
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
