/*
 * Checks that the error of a failed request reads as Get, the quoted URL, a colon and the cause.
 */
#include "pairing/lookup/https_client.h"

#include <gtest/gtest.h>

namespace yuntai::pairing {
namespace {

TEST(RequestError, QuotesTheUrl) {
  EXPECT_EQ(
      request_error("https://api.ipify.org/?format=text", "Could not resolve host: api.ipify.org")
          .text,
      "Get \"https://api.ipify.org/?format=text\": Could not resolve host: api.ipify.org");
}

}  // namespace
}  // namespace yuntai::pairing
