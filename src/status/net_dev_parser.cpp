/*
 * Sums the received and sent bytes of the interfaces in a net/dev text. The first two lines are
 * counted off as headers; each later line is split at its last colon into a name and counter
 * columns, which are checked before the line enters the totals. A bad line stops the feed, and
 * finish hands out the totals once both headers have been seen.
 */
#include "status/net_dev_parser.h"

#include <string>

#include "common/console.h"
#include "status/fields.h"
#include "status/line_feed.h"
#include "status/number_parse.h"

namespace yuntai::status {

namespace {

constexpr int kHeaderLines = 2;
// Columns 1..5 are received bytes, packets, errors, drops, fifo; 9..13 the same
// transmitted. Those ten are checked; the others are never looked at.
constexpr int kLastCheckedColumn = 13;
constexpr int kRecvBytesColumn = 1;
constexpr int kSentBytesColumn = 9;

// Tells the ten checked columns from 6 to 8, given that the caller stays within 1 to 13.
bool is_checked_column(int column) { return column <= 5 || column >= 9; }

Failure short_line(std::string_view name, int columns) {
  std::string text = "interface ";
  text.append(name);
  text += " has ";
  text += decimal(columns);
  text += " counter columns, expected at least ";
  text += decimal(kLastCheckedColumn);
  return Failure{std::move(text)};
}

Failure bad_column(std::string_view name, int column, const std::string& reason) {
  std::string text = "interface ";
  text.append(name);
  text += " column ";
  text += decimal(column);
  text += ": ";
  text += reason;
  return Failure{std::move(text)};
}

}  // namespace

std::optional<Failure> NetDevParser::add_line(std::string_view line) {
  // Headers are recognised by position alone and their text is not examined, so one parser serves
  // a single text.
  if (header_lines_seen_ < kHeaderLines) {
    ++header_lines_seen_;
    return std::nullopt;
  }
  // Names may hold a colon themselves; the counters follow the last one.
  const std::size_t colon = line.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim_blanks(line.substr(0, colon));
  if (name.empty()) return std::nullopt;

  FieldCursor fields(line.substr(colon + 1));
  // Gathered per line and added to the totals at the end, so a line that fails part way
  // contributes nothing.
  NetCounters counters;
  for (int column = 1; column <= kLastCheckedColumn; ++column) {
    const std::string_view field = fields.next();
    // column - 1 is the number of fields found: a line that ends after three counters fails at
    // column 4 and reports 3.
    if (field.empty()) return short_line(name, column - 1);
    // The field has already been taken from the cursor, so skipping its check keeps later columns
    // aligned.
    if (!is_checked_column(column)) continue;
    const Result<std::uint64_t> value = parse_uint64(field);
    if (!value.ok()) return bad_column(name, column, value.error());
    if (column == kRecvBytesColumn) counters.recv_bytes = value.value();
    if (column == kSentBytesColumn) counters.sent_bytes = value.value();
  }
  // The kernel's counters are unsigned 64-bit; so is their sum.
  totals_.sent_bytes += counters.sent_bytes;
  // Unsigned addition wraps modulo 2^64 instead of failing.
  totals_.recv_bytes += counters.recv_bytes;
  return std::nullopt;
}

Result<NetCounters> NetDevParser::finish() const {
  // Two headers with no interface lines are a valid text and give zero sums.
  if (header_lines_seen_ < kHeaderLines) return Failure{"missing the two header lines"};
  return totals_;
}

Result<NetCounters> parse_net_dev(std::string_view text) {
  NetDevParser parser;
  if (auto failure = feed_lines(text, parser)) return std::move(*failure);
  return parser.finish();
}

}  // namespace yuntai::status
