#include "status/proc/net_dev.h"

#include <string>

#include "common/console.h"
#include "common/text.h"
#include "status/proc/kernel_text.h"

namespace yuntai::status {

namespace {

constexpr int kHeaderLines = 2;
// Columns 1..5 are received bytes, packets, errors, drops, fifo; 9..13 the same
// transmitted. Those ten are checked; the others are never looked at.
constexpr int kLastCheckedColumn = 13;
constexpr int kRecvBytesColumn = 1;
constexpr int kSentBytesColumn = 9;

bool is_checked_column(int column) { return column <= 5 || column >= 9; }

Error short_line(std::string_view name, int columns) {
  std::string text = "interface ";
  text.append(name);
  text += " has ";
  text += decimal(columns);
  text += " counter columns, expected at least ";
  text += decimal(kLastCheckedColumn);
  return Error{std::move(text)};
}

Error bad_column(std::string_view name, int column, const std::string& reason) {
  std::string text = "interface ";
  text.append(name);
  text += " column ";
  text += decimal(column);
  text += ": ";
  text += reason;
  return Error{std::move(text)};
}

// Takes the file's lines one at a time and sums the interfaces' byte counters.
class NetDevParser {
 public:
  // One line, line feed stripped.
  Result<void> add_line(std::string_view line) {
    if (header_lines_seen_ < kHeaderLines) {
      ++header_lines_seen_;
      return {};
    }
    // Names may hold a colon themselves; the counters follow the last one.
    const std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view name = trim_blanks(line.substr(0, colon));
    if (name.empty()) return {};

    FieldCursor fields(line.substr(colon + 1));
    NetCounters counters;
    for (int column = 1; column <= kLastCheckedColumn; ++column) {
      const std::string_view field = fields.next();
      if (field.empty()) return short_line(name, column - 1);
      if (!is_checked_column(column)) continue;
      const Result<std::uint64_t> value = parse_uint64(field);
      if (!value) return bad_column(name, column, value.error().text);
      if (column == kRecvBytesColumn) counters.recv_bytes = *value;
      if (column == kSentBytesColumn) counters.sent_bytes = *value;
    }
    // The kernel's counters are unsigned 64-bit; so is their sum.
    totals_.sent_bytes += counters.sent_bytes;
    totals_.recv_bytes += counters.recv_bytes;
    return {};
  }

  // The sums, or a failure when the file ended before its two header lines.
  Result<NetCounters> finish() const {
    if (header_lines_seen_ < kHeaderLines) return Error{"missing the two header lines"};
    return totals_;
  }

 private:
  int header_lines_seen_ = 0;
  NetCounters totals_;
};

}  // namespace

Result<NetCounters> read_net_dev() {
  KernelText file;
  const auto text = file.read_file("net/dev");
  if (!text) return text.error();
  return parse_net_dev(*text);
}

Result<NetCounters> parse_net_dev(std::string_view text) {
  NetDevParser parser;
  if (auto fed = feed_lines(text, parser); !fed) return std::move(fed).error();
  return parser.finish();
}

}  // namespace yuntai::status
