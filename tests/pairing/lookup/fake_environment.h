#pragma once
// An environment of the test's own, for the HTTPS client's settings.

#include <functional>
#include <map>
#include <string>

namespace yuntai::pairing::testing {

inline std::function<const char*(const char*)> fake_environment(
    std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> const char* {
    const auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  };
}

}  // namespace yuntai::pairing::testing
