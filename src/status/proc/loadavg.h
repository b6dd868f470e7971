#pragma once
// The kernel's loadavg file: "0.08 0.03 0.01 1/123 4567".

#include <array>
#include <optional>
#include <string_view>

namespace yuntai::status {

using LoadAverages = std::array<double, 3>;  // 1, 5 and 15 minutes

// The averages from <proc root>/loadavg, read whole; none when the file cannot be read
// or parsed (the caller has another source, so why is of no use).
std::optional<LoadAverages> read_loadavg();

// The first three fields as decimal floating-point numbers; none when there are
// fewer than three or one of them does not parse.
std::optional<LoadAverages> parse_loadavg(std::string_view text);
}  // namespace yuntai::status
