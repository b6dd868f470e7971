/*
 * Writes one Status as a JSON document into a string the caller supplies. encode_status first
 * rejects doubles that JSON cannot express, then a chained DocumentWriter appends keys and values
 * in a fixed order. Doubles are split by shortest_decimal into digits and an exponent, from which
 * write_plain or write_exponent lays out the text. That check has to come first, because the digit
 * splitting relies on finite input.
 */
#include "status/status_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace yuntai::status {

// ---- Numbers ------------------------------------------------------------------------

namespace {

using detail::kJsonDoubleMaxBytes;

// The shortest round-trip digits of a positive finite value and its decimal
// exponent: value = d[0].d[1]d[2]... x 10^exponent.
struct Decimal {
  // A double needs at most 17 significant digits to round-trip.
  char digits[20];
  int count = 0;
  int exponent = 0;
};

// 1500 becomes the text "1.5e+03", hence digits "15" and exponent 3. The value must be finite: the
// loop below stops only at an 'e', which "inf" and "nan" lack.
Decimal shortest_decimal(double magnitude) {
  char text[kJsonDoubleMaxBytes];
  const auto end =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
  Decimal d;
  const char* p = text;
  for (; *p != 'e'; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  // from_chars accepts no plus sign, so the sign is stepped over and applied afterwards; leading
  // zeros as in "07" do no harm.
  std::from_chars(p + 2, end, d.exponent);  // skip "e" and the sign
  if (p[1] == '-') d.exponent = -d.exponent;
  return d;
}

// Places the decimal point by the exponent and returns the bytes written, without a terminator.
// Digits "125" with exponent 1 give "12.5".
std::size_t write_plain(const Decimal& d, char* out) {
  std::size_t n = 0;
  if (d.exponent < 0) {
    out[n++] = '0';
    out[n++] = '.';
    // Digits "25" with exponent -3 get two zeros after the point: 0.0025.
    for (int i = -1; i > d.exponent; --i) out[n++] = '0';
    std::memcpy(out + n, d.digits, static_cast<std::size_t>(d.count));
    return n + static_cast<std::size_t>(d.count);
  }
  const int integer_digits = d.exponent + 1;
  // Pads with zeros once the digits run out: "15" with exponent 3 gives 1500.
  for (int i = 0; i < integer_digits; ++i) out[n++] = i < d.count ? d.digits[i] : '0';
  if (d.count > integer_digits) {
    out[n++] = '.';
    for (int i = integer_digits; i < d.count; ++i) out[n++] = d.digits[i];
  }
  return n;
}

std::size_t write_exponent(const Decimal& d, char* out) {
  std::size_t n = 0;
  out[n++] = d.digits[0];
  // A single digit takes no point, so 5e-7 stays "5e-7" while 1.25e-7 keeps its fraction.
  if (d.count > 1) {
    out[n++] = '.';
    std::memcpy(out + n, d.digits + 1, static_cast<std::size_t>(d.count - 1));
    n += static_cast<std::size_t>(d.count - 1);
  }
  out[n++] = 'e';
  out[n++] = d.exponent < 0 ? '-' : '+';
  const int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
  // Positive exponents keep two digits at least; negative ones have no padding.
  if (d.exponent > 0 && magnitude < 10) out[n++] = '0';
  // At most three digits (5e-324, 1e+308). `out` may already be past a sign, so the
  // caller's buffer end is not out + kJsonDoubleMaxBytes.
  return static_cast<std::size_t>(std::to_chars(out + n, out + n + 3, magnitude).ptr - out);
}

}  // namespace

namespace detail {

std::size_t write_json_double(double value, char* out) {
  std::size_t n = 0;
  // Tests the sign bit rather than value < 0, so negative zero is written as "-0".
  if (std::signbit(value)) out[n++] = '-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out[n++] = '0';
    return n;
  }
  const Decimal d = shortest_decimal(magnitude);
  // The limits keep plain output short: at most 21 integer digits, or five zeros after the point
  // before the first significant digit. Both fit kJsonDoubleMaxBytes with a sign.
  const bool plain = magnitude >= 1e-6 && magnitude < 1e21;
  return n + (plain ? write_plain(d, out + n) : write_exponent(d, out + n));
}

}  // namespace detail

// ---- The document -------------------------------------------------------------------

namespace {

// Above the longest document (about 620 bytes: the fixed text with every number at
// its widest), so that once `out` has grown to it no call allocates again.
constexpr std::size_t kMaxDocumentBytes = 1024;

Result<void> unsupported_value(double value) {
  if (std::isnan(value)) return Error{"json: unsupported value: NaN"};
  if (std::isinf(value))
    return Error{value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"};
  return {};
}

// Covers each double that encode_status writes, Cpu and the loads; a new double member needs a
// check here too.
Result<void> check_doubles(const Status& status) {
  if (auto checked = unsupported_value(status.Cpu); !checked) return checked;
  if (status.Loads)
    for (const double load : *status.Loads)
      if (auto checked = unsupported_value(load); !checked) return checked;
  return {};
}

// Appends straight to the caller's string and returns itself, so calls chain in document order. It
// adds no commas and escapes nothing: the literals passed to text() must carry all punctuation.
class DocumentWriter {
 public:
  explicit DocumentWriter(std::string& out) : out_(out) {}

  DocumentWriter& text(std::string_view literal) {
    out_.append(literal);
    return *this;
  }

  template <class Integer>
  DocumentWriter& integer(Integer value) {
    // The widest 64-bit values, signed or unsigned, take 20 characters.
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }

  DocumentWriter& number(double value) {
    char digits[kJsonDoubleMaxBytes];
    out_.append(digits, detail::write_json_double(value, digits));
    return *this;
  }

  DocumentWriter& usage(const Usage& usage) {
    return text("{\"current\":")
        .integer(usage.Current)
        .text(",\"total\":")
        .integer(usage.Total)
        .text("}");
  }

  // Absent averages become null, not an empty array or zeros.
  DocumentWriter& loads(const std::optional<std::array<double, 3>>& loads) {
    if (!loads) return text("null");
    return text("[")
        .number((*loads)[0])
        .text(",")
        .number((*loads)[1])
        .text(",")
        .number((*loads)[2])
        .text("]");
  }

 private:
  std::string& out_;
};

}  // namespace

Result<void> encode_status(const Status& status, std::string& out) {
  // Runs before `out` is cleared, so no half-written document arises from a bad double.
  if (auto checked = check_doubles(status); !checked) return checked;
  out.clear();
  out.reserve(kMaxDocumentBytes);  // no allocation once `out` has grown to this
  DocumentWriter(out)
      .text("{\"cpu\":")
      .number(status.Cpu)
      .text(",\"mem\":")
      .usage(status.Mem)
      .text(",\"swap\":")
      .usage(status.Swap)
      .text(",\"disk\":")
      .usage(status.Disk)
      .text(",\"uptime\":")
      .integer(status.Uptime)
      .text(",\"loads\":")
      .loads(status.Loads)
      .text(",\"tcpCount\":")
      .integer(status.TcpCount)
      .text(",\"udpCount\":")
      .integer(status.UdpCount)
      .text(",\"netIO\":{\"up\":")
      .integer(status.NetIO.Up)
      .text(",\"down\":")
      .integer(status.NetIO.Down)
      .text("},\"netTraffic\":{\"sent\":")
      .integer(status.NetTraffic.Sent)
      .text(",\"recv\":")
      .integer(status.NetTraffic.Recv)
      .text(",\"sentM\":")
      .integer(status.NetTraffic.SentM)
      .text(",\"recvM\":")
      .integer(status.NetTraffic.RecvM)
      .text("}}");
  return {};
}

}  // namespace yuntai::status
