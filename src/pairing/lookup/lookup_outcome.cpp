/*
 * Turns an HttpsGet into bytes and back: one line with kind, status and payload length, then the
 * payload. Decoding takes the fields in that same order and gives nothing unless all of them parse
 * and the length fits exactly.
 */
#include "pairing/lookup/lookup_outcome.h"

#include <array>
#include <charconv>
#include <utility>

namespace yuntai::pairing {
namespace {

using Outcome = HttpsGet::Outcome;

constexpr std::array<std::pair<Outcome, std::string_view>, 3> kKinds{{
    {Outcome::answered, "answered"},
    {Outcome::request_failed, "request-failed"},
    {Outcome::read_failed, "read-failed"},
}};

std::string_view kind_name(Outcome outcome) {
  for (const auto& [kind, name] : kKinds) {
    if (kind == outcome) return name;
  }
  return {};
}

std::optional<Outcome> kind_of(std::string_view name) {
  for (const auto& [kind, known] : kKinds) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

// The field up to `end` (not included), moved past it; nullopt when `end` is missing.
std::optional<std::string_view> take_field(std::string_view& text, char end) {
  const auto at = text.find(end);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view field = text.substr(0, at);
  text.remove_prefix(at + 1);
  return field;
}

// Plain decimal digits only: no sign, no blanks, at least one digit.
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  // from_chars accepts a leading minus for signed types such as long, so the first character is
  // checked here and "-1" is refused.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for Number sets `error`, and "20x" stops `end` at the "x"; both are refused.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string encode_outcome(const HttpsGet& get) {
  // Only one text travels: error "refused" with status 0 gives "request-failed 0 7", a newline and
  // "refused", and a body held beside it is dropped.
  const std::string& payload = get.outcome == Outcome::answered ? get.body : get.error;
  std::string bytes(kind_name(get.outcome));
  bytes += ' ';
  bytes += std::to_string(get.status);
  bytes += ' ';
  bytes += std::to_string(payload.size());
  bytes += '\n';
  bytes += payload;
  return bytes;
}

std::optional<HttpsGet> decode_outcome(std::string_view bytes) {
  const auto kind_field = take_field(bytes, ' ');
  const auto status_field = kind_field ? take_field(bytes, ' ') : std::nullopt;
  const auto length_field = status_field ? take_field(bytes, '\n') : std::nullopt;
  if (!length_field) return std::nullopt;
  const auto kind = kind_of(*kind_field);
  const auto status = parse_number<long>(*status_field);
  const auto length = parse_number<std::size_t>(*length_field);
  // Only the payload is left in `bytes` here, so a length of 5 with 4 bytes remaining means a
  // reply cut short.
  if (!kind || !status || !length || *length != bytes.size()) return std::nullopt;

  HttpsGet get;
  get.outcome = *kind;
  get.status = *status;
  (*kind == Outcome::answered ? get.body : get.error) = bytes;
  return get;
}

std::string lookup_end_cause(const LookupEnd& end) {
  // The signal case comes first because `code` is a signal number there and an exit status
  // otherwise.
  if (end.signalled) return "address lookup ended by signal " + std::to_string(end.code);
  if (end.code != 0) return "address lookup ended with exit status " + std::to_string(end.code);
  return "address lookup ended without an answer";
}

}  // namespace yuntai::pairing
