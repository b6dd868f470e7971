#pragma once
// The environment as the HTTPS client reads it: through a function, so that the proxy
// choice and the trust store can be given variables of a test's own.

#include <functional>

namespace yuntai::pairing {

// Returns the variable's value, or nullptr when it is not set (like getenv).
using EnvironmentLookup = std::function<const char*(const char*)>;

}  // namespace yuntai::pairing
