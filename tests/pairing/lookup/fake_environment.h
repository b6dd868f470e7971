#pragma once
// An environment of the test's own, for the HTTPS client's settings.

#include <map>
#include <string>

#include "pairing/lookup/environment.h"

namespace yuntai::pairing::testing {

inline EnvironmentLookup fake_environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> const char* {
    const auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  };
}

}  // namespace yuntai::pairing::testing
