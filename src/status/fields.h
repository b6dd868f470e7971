#pragma once
// Splitting kernel text into fields at runs of white space, without copying.

#include <cstddef>
#include <string_view>

namespace yuntai::status {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `text` without leading and trailing white space.
std::string_view trimBlanks(std::string_view text);

// Walks the fields of a text one by one.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view text) : rest_(text) {}

  // The next field, or an empty view when there is none left.
  std::string_view next();

 private:
  std::string_view rest_;
};

}  // namespace yuntai::status
