/*
 * Joins a URL and a cause into one text, escaping neither of them.
 */
#include "pairing/lookup/https_error.h"

namespace yuntai::pairing {

std::string request_error_text(std::string_view url, std::string_view cause) {
  std::string text = "Get \"";
  text.append(url);
  text += "\": ";
  text.append(cause);
  return text;
}

}  // namespace yuntai::pairing
