#include "pairing/lookup/lookup_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace yuntai::pairing {
namespace {

constexpr const char* kUrl = "https://address.test/?format=text";

HttpsGet answer(std::string body) {
  HttpsGet get;
  get.outcome = HttpsGet::Outcome::answered;
  get.status = 200;
  get.body = std::move(body);
  return get;
}

TEST(LookupChild, TheLookupRunsInAnotherProcessAndItsAnswerComesBack) {
  const pid_t self = ::getpid();
  const HttpsGet got = look_up_in_child(kUrl, [] { return answer(std::to_string(::getpid())); });
  ASSERT_EQ(got.outcome, HttpsGet::Outcome::answered) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body, std::to_string(self));
  EXPECT_FALSE(got.body.empty());
  // The child has been reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(LookupChild, AnAnswerFarLargerThanThePipeHoldsArrivesWhole) {
  std::string body(3u << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  const HttpsGet got = look_up_in_child(kUrl, [&] { return answer(body); });
  ASSERT_EQ(got.outcome, HttpsGet::Outcome::answered) << got.error;
  EXPECT_TRUE(got.body == body);
}

TEST(LookupChild, FailuresOfTheLookupComeBackWithTheirText) {
  const HttpsGet got = look_up_in_child(kUrl, [] {
    HttpsGet get;
    get.outcome = HttpsGet::Outcome::read_failed;
    get.error = "transfer closed with 43 bytes remaining to read";
    return get;
  });
  EXPECT_EQ(got.outcome, HttpsGet::Outcome::read_failed);
  EXPECT_EQ(got.error, "transfer closed with 43 bytes remaining to read");
}

TEST(LookupChild, AChildThatEndsWithoutAnOutcomeIsAFailedRequest) {
  const struct {
    const char* name;
    std::function<HttpsGet()> lookup;
    const char* cause;
  } cases[] = {
      {"killed",
       [] {
         ::raise(SIGKILL);
         return answer("never");
       },
       "address lookup ended by signal 9"},
      {"terminated",
       [] {
         ::raise(SIGTERM);
         return answer("never");
       },
       "address lookup ended by signal 15"},
      {"exited",
       [] {
         ::_exit(3);
         return answer("never");
       },
       "address lookup ended with exit status 3"},
      // Whatever it throws, the child must not go on into the caller's code.
      {"threw", []() -> HttpsGet { throw std::runtime_error("out of luck"); },
       "address lookup ended with exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpsGet got = look_up_in_child(kUrl, c.lookup);
    EXPECT_EQ(got.outcome, HttpsGet::Outcome::request_failed);
    EXPECT_EQ(got.error, std::string("Get \"") + kUrl + "\": " + c.cause);
    EXPECT_TRUE(got.body.empty());
  }
}

}  // namespace
}  // namespace yuntai::pairing
