#pragma once
// Feeding the complete lines of a text or a file to a line parser (a type with
// `std::optional<Failure> add_line(std::string_view)`), stopping at its first failure.

#include <optional>
#include <string>
#include <string_view>

#include "status/proc_file.h"
#include "status/result.h"

namespace yuntai::status {

// Text after the last line feed is not a line.
template <class LineParser>
std::optional<Failure> feed_lines(std::string_view text, LineParser& parser) {
  for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos;) {
    if (auto failure = parser.add_line(text.substr(0, lf))) return failure;
    text.remove_prefix(lf + 1);
  }
  return std::nullopt;
}

// A line too long for the reader's buffer fails too: the figures would be partial.
template <class LineParser>
std::optional<Failure> feed_lines(LineReader& lines, LineParser& parser) {
  while (const auto line = lines.next())
    if (auto failure = parser.add_line(*line)) return failure;
  if (lines.overlong())
    return Failure{"a line longer than " + std::to_string(LineReader::kBufferBytes) + " bytes"};
  return std::nullopt;
}

}  // namespace yuntai::status
