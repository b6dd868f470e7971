#pragma once
// Reading a request target: whether the HTTP layer takes its form at all, its path,
// and whether the query names a parameter; and whether a Host value names one authority.

#include <string_view>

namespace yuntai::service {

// False for a target that RFC 9112 has refused with 400: one that carries a "#"
// fragment, which clients never send, or an absolute-form target ("scheme:...") whose
// scheme is neither http nor https. CONNECT's authority-form ("host:port") is not
// absolute-form and passes.
bool target_is_acceptable(std::string_view method, std::string_view target);

// The path part: up to "?" or "#"; for an absolute-form target ("http://host/x") the
// path after the authority, "/" when there is none.
std::string_view target_path(std::string_view target);

// Whether `host` is one authority as RFC 9112 has Host carry it: uri-host [ ":" port ]
// after RFC 3986, the host a registered name (which may be empty), an IPv4 address or
// an IP literal in brackets, the port digits only. "a b", "a, b", "a:x" and "u@a" are
// not.
bool host_is_acceptable(std::string_view host);

// Whether the query string holds a parameter with this (percent-decoded) name, with
// or without a value.
bool query_has(std::string_view target, std::string_view name);

}  // namespace yuntai::service
