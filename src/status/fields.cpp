#include "status/fields.h"

namespace yuntai::status {

std::string_view trimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string_view FieldCursor::next() {
  std::size_t begin = 0;
  while (begin < rest_.size() && isBlank(rest_[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest_.size() && !isBlank(rest_[end])) ++end;
  const std::string_view field = rest_.substr(begin, end - begin);
  rest_.remove_prefix(end);
  return field;
}

}  // namespace yuntai::status
