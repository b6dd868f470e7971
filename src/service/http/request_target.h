#pragma once
// The request target as handlers read it: its path, and whether its query names a
// parameter. Plain text, no sockets: the router and the error responder use it.

#include <string_view>

namespace yuntai::service {

// The path part: up to "?" or "#"; for an absolute-form target ("http://host/x") the
// path after the authority, "/" when there is none.
std::string_view target_path(std::string_view target);

// Whether the query string holds a parameter with this (percent-decoded) name, with
// or without a value.
bool query_has(std::string_view target, std::string_view name);

}  // namespace yuntai::service
