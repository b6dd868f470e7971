// The test runner of the tests that start the agent: first a private network.

#include <cstdio>

#include <gtest/gtest.h>

#include "private_network.h"

int main(int argc, char** argv) {
  const std::string error = yuntai::service::testing::enter_private_network();
  if (!error.empty()) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", error.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
