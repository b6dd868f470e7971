#pragma once
// The kernel's loadavg file: "0.08 0.03 0.01 1/123 4567".

#include <array>
#include <optional>
#include <string_view>

namespace yuntai::status {

using LoadAverages = std::array<double, 3>;  // 1, 5 and 15 minutes

// The averages from <proc root>/loadavg, read afresh and whole, however long; none
// when the file cannot be read or parsed (the caller has another source, so why is of
// no use). On a proc file system the descriptor is kept for the next reading (see
// kept_file.h).
std::optional<LoadAverages> read_loadavg();

// The first three fields as decimal floating-point numbers; none when there are
// fewer than three or one of them does not parse.
std::optional<LoadAverages> parse_loadavg(std::string_view text);

class KeptFile;

// Details for tests follow; not part of the interface.
namespace detail {

// The loadavg file as read_loadavg keeps it.
KeptFile& kept_loadavg_file();

}  // namespace detail
}  // namespace yuntai::status
