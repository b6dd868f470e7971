// The status document's numbers: every finite double is written in the JSON number
// grammar, in plain form exactly from 1e-6 up to below 1e21, with no more digits than
// its shortest round trip, and reads back to the same bits; the whole document of a
// record is JSON, or the exact error of its first value that cannot be written.
//
// Input: up to four doubles (the CPU figure and the three loads, as raw bytes), then
// bytes for the integer members.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "status/status.h"
#include "status/status_json.h"

namespace {

using yuntai::fuzz::check;
using namespace yuntai::status;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one JSON number (RFC 8259) from the front of `text`; false when there is none.
bool take_json_number(std::string_view& text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (i < text.size() && text[i] >= '1' && text[i] <= '9') {
    while (i < text.size() && is_digit(text[i])) ++i;
  } else {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (i == text.size() || !is_digit(text[i])) return false;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size() || !is_digit(text[i])) return false;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  text.remove_prefix(i);
  return true;
}

// The digits of the mantissa, leading and trailing zeros aside.
int significant_digits(std::string_view number) {
  const auto exponent = number.find_first_of("eE");
  number = number.substr(0, exponent);
  std::string digits;
  for (const char c : number)
    if (is_digit(c)) digits += c;
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  const auto last = digits.find_last_not_of('0');
  return static_cast<int>(last - first + 1);
}

void check_double(double value) {
  if (!std::isfinite(value)) return;
  char out[detail::kJsonDoubleMaxBytes + 1];
  const std::size_t n = detail::write_json_double(value, out);
  check(n > 0 && n <= detail::kJsonDoubleMaxBytes, "the text fits its buffer");
  std::string_view text(out, n);
  const std::string copy(text);

  std::string_view rest = text;
  check(take_json_number(rest) && rest.empty(), "the text is one JSON number");

  const double back = std::strtod(copy.c_str(), nullptr);
  check(std::memcmp(&back, &value, sizeof value) == 0, "the text reads back to the same bits");

  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  check(plain == (text.find('e') == std::string_view::npos), "the form follows the magnitude");

  char shortest[64];
  const auto end =
      std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
  check(significant_digits(text) <= significant_digits({shortest, std::size_t(end - shortest)}),
        "no more digits than the shortest round trip");
}

// Reads one JSON value of the status document's kinds (objects, arrays, numbers,
// null); the member names are plain ASCII strings.
bool take_value(std::string_view& text, int depth);

bool take_string(std::string_view& text) {
  if (text.empty() || text[0] != '"') return false;
  const auto close = text.find('"', 1);
  if (close == std::string_view::npos) return false;
  for (const char c : text.substr(1, close - 1))
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
  text.remove_prefix(close + 1);
  return true;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text[0] != c) return false;
  text.remove_prefix(1);
  return true;
}

bool take_value(std::string_view& text, int depth) {
  if (depth > 4 || text.empty()) return false;
  if (take(text, '{')) {
    if (take(text, '}')) return true;
    do {
      if (!take_string(text) || !take(text, ':') || !take_value(text, depth + 1)) return false;
    } while (take(text, ','));
    return take(text, '}');
  }
  if (take(text, '[')) {
    if (take(text, ']')) return true;
    do {
      if (!take_value(text, depth + 1)) return false;
    } while (take(text, ','));
    return take(text, ']');
  }
  if (text.starts_with("null")) {
    text.remove_prefix(4);
    return true;
  }
  return take_json_number(text);
}

std::string unsupported_text(double value) {
  if (std::isnan(value)) return "json: unsupported value: NaN";
  return value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
}

void check_document(FuzzedDataProvider& input, const double (&doubles)[4], bool has_loads) {
  Status status;
  status.Cpu = doubles[0];
  if (has_loads) status.Loads = {doubles[1], doubles[2], doubles[3]};
  status.Mem = {input.ConsumeIntegral<std::uint64_t>(), input.ConsumeIntegral<std::uint64_t>()};
  status.Swap = {input.ConsumeIntegral<std::uint64_t>(), input.ConsumeIntegral<std::uint64_t>()};
  status.Disk = {input.ConsumeIntegral<std::uint64_t>(), input.ConsumeIntegral<std::uint64_t>()};
  status.Uptime = input.ConsumeIntegral<std::uint64_t>();
  status.TcpCount = input.ConsumeIntegral<std::int64_t>();
  status.UdpCount = input.ConsumeIntegral<std::int64_t>();
  status.NetIO = {input.ConsumeIntegral<std::uint64_t>(), input.ConsumeIntegral<std::uint64_t>()};
  status.NetTraffic = {
      input.ConsumeIntegral<std::uint64_t>(), input.ConsumeIntegral<std::uint64_t>(),
      input.ConsumeIntegral<std::uint64_t>(), input.ConsumeIntegral<std::uint64_t>()};

  std::string document = "left over";
  const auto encoded = encode_status(status, document);
  const int written = has_loads ? 4 : 1;
  for (int i = 0; i < written; ++i) {
    if (!std::isfinite(doubles[i])) {
      check(!encoded && encoded.error().text == unsupported_text(doubles[i]),
            "the first value that cannot be written is named");
      return;
    }
  }
  check(encoded.ok(), "a record of finite values is written");
  std::string_view rest = document;
  check(take_value(rest, 0) && rest.empty(), "the document is one JSON object");
  check(document.size() <= 1024, "the document stays within its reserved size");
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double doubles[4] = {};
  const std::size_t taken = std::min(size, sizeof doubles);
  std::memcpy(doubles, data, taken);
  for (const double value : doubles) check_double(value);
  FuzzedDataProvider rest(data + taken, size - taken);
  check_document(rest, doubles, taken > sizeof(double));
  return 0;
}
