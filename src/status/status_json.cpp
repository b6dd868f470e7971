#include "status/status_json.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "status/json_double.h"

namespace yuntai::status {

namespace {

// Above the longest document (about 620 bytes: the fixed text with every number at
// its widest), so that once `out` has grown to it no call allocates again.
constexpr std::size_t kMaxDocumentBytes = 1024;

std::optional<std::string> unsupported_value(double value) {
  if (std::isnan(value)) return "json: unsupported value: NaN";
  if (std::isinf(value))
    return value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
  return std::nullopt;
}

std::optional<std::string> first_unsupported_double(const Status& status) {
  if (auto error = unsupported_value(status.Cpu)) return error;
  if (status.Loads)
    for (const double load : *status.Loads)
      if (auto error = unsupported_value(load)) return error;
  return std::nullopt;
}

class DocumentWriter {
 public:
  explicit DocumentWriter(std::string& out) : out_(out) {}

  DocumentWriter& text(std::string_view literal) {
    out_.append(literal);
    return *this;
  }

  template <class Integer>
  DocumentWriter& integer(Integer value) {
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }

  DocumentWriter& number(double value) {
    char digits[kJsonDoubleMaxBytes];
    out_.append(digits, write_json_double(value, digits));
    return *this;
  }

  DocumentWriter& usage(const Usage& usage) {
    return text("{\"current\":")
        .integer(usage.Current)
        .text(",\"total\":")
        .integer(usage.Total)
        .text("}");
  }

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

std::optional<std::string> encode_status(const Status& status, std::string& out) {
  if (auto error = first_unsupported_double(status)) return error;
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
  return std::nullopt;
}

}  // namespace yuntai::status
