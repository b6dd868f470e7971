/*
 * Cuts blank-separated fields off the front of a view; fields point into the caller's text, which
 * must outlive them.
 */
#include "status/fields.h"

namespace yuntai::status {

std::string_view FieldCursor::next() {
  std::size_t begin = 0;
  while (begin < rest_.size() && is_blank(rest_[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest_.size() && !is_blank(rest_[end])) ++end;
  const std::string_view field = rest_.substr(begin, end - begin);
  rest_.remove_prefix(end);
  return field;
}

}  // namespace yuntai::status
