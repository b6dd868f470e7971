#pragma once
// Each test process gets a network namespace of its own with loopback up, so agents
// started by concurrent tests never meet on port 1323, nor meet a running agent.

#include <string>

namespace yuntai::service::testing {

// Empty on success, else what failed.
std::string enter_private_network();

}  // namespace yuntai::service::testing
