#pragma once
// Splitting kernel text into fields at runs of white space, without copying.

#include <cstddef>
#include <string_view>

#include "common/text.h"

namespace yuntai::status {

using yuntai::is_blank;
using yuntai::trim_blanks;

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
