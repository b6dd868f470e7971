#include "status/proc/loadavg.h"

#include "status/proc/kept_file.h"
#include "status/proc/kernel_text.h"
#include "status/proc/root.h"

namespace yuntai::status {

namespace {

// Never destroyed: a sampling may still be running on another thread while the process
// exits.
KeptFile& loadavg_file = *new KeptFile("loadavg");

}  // namespace

std::optional<LoadAverages> read_loadavg() {
  using Loads = std::optional<LoadAverages>;
  return loadavg_file.read(
      [](int fd, ReadFrom from) {
        FileText text;
        const auto whole = text.read_whole(fd, from);
        // Unreadable or endless: as if the file were missing.
        return KeptRead<Loads>{whole ? parse_loadavg(*whole) : std::nullopt,
                               !whole && whole.error() == TextReadFault::unreadable};
      },
      Loads{});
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

namespace detail {

KeptFile& kept_loadavg_file() { return loadavg_file; }

}  // namespace detail

}  // namespace yuntai::status
