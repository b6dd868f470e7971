/*
 * Checks the address lookup that runs in a child process and sends its result back over a pipe.
 * look_up_in_child runs the given function in the child, gathers the encoded reply and reaps the
 * child; a child that dies, throws or overruns its time becomes a failed request. encode_reply and
 * decode_reply are also checked directly, since the parent must tell a complete reply from a
 * broken one. The helpers below build the three kinds of result: a body, a failed read and a
 * failed request.
 */
#include "pairing/lookup/lookup_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace yuntai::pairing {
namespace {

using detail::decode_reply;
using detail::encode_reply;
using detail::lookup_end_cause;

constexpr const char* kUrl = "https://address.test/?format=text";

Result<HttpsAnswer> answered(long status, std::string body) {
  return HttpsAnswer{status, std::move(body)};
}
Result<HttpsAnswer> read_failed(long status, std::string cause) {
  // The status arrived but the body did not: the outer result is ok and the error sits in body,
  // unlike request_failed, where there is no answer at all.
  return HttpsAnswer{status, Error{std::move(cause)}};
}
Result<HttpsAnswer> request_failed(std::string text) { return Error{std::move(text)}; }

// Each part of `got` equals that of `sent`.
void expect_same(const Result<HttpsAnswer>& got, const Result<HttpsAnswer>& sent) {
  // Both sides must agree before either is dereferenced, as reading the absent side throws.
  ASSERT_EQ(got.ok(), sent.ok());
  if (!sent) {
    EXPECT_EQ(got.error().text, sent.error().text);
    return;
  }
  EXPECT_EQ(got->status, sent->status);
  ASSERT_EQ(got->body.ok(), sent->body.ok());
  // Bodies are compared inside EXPECT_TRUE, so a mismatch does not print a megabyte of text.
  if (sent->body)
    EXPECT_TRUE(*got->body == *sent->body);
  else
    EXPECT_EQ(got->body.error().text, sent->body.error().text);
}

// --- the lookup in a child process ---------------------------------------------

TEST(LookupChild, TheLookupRunsInAnotherProcessAndItsAnswerComesBack) {
  const pid_t self = ::getpid();
  // The function reports the pid it sees; had it run in this process, the body would equal self.
  const auto got = look_up_in_child(kUrl, [] { return answered(200, std::to_string(::getpid())); });
  ASSERT_TRUE(got.ok()) << got.error().text;
  ASSERT_TRUE(got->body.ok()) << got->body.error().text;
  EXPECT_EQ(got->status, 200);
  EXPECT_NE(*got->body, std::to_string(self));
  EXPECT_FALSE(got->body->empty());
  // The child has been reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(LookupChild, AnAnswerFarLargerThanThePipeHoldsArrivesWhole) {
  // 3 MiB is far more than a pipe buffers, so the child blocks in its write until the parent
  // reads. A parent that waited for the exit before reading would hang here.
  std::string body(3u << 20, '\0');
  // 7 is odd, so the low byte of i * 7 runs through all 256 values before it repeats. The body
  // thus contains NUL bytes and line feeds, and a lost or shifted block shows up.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  const auto got = look_up_in_child(kUrl, [&] { return answered(200, body); });
  ASSERT_TRUE(got.ok()) << got.error().text;
  ASSERT_TRUE(got->body.ok()) << got->body.error().text;
  EXPECT_TRUE(*got->body == body);
}

TEST(LookupChild, FailuresOfTheLookupComeBackWithTheirText) {
  const auto got = look_up_in_child(
      kUrl, [] { return read_failed(200, "transfer closed with 43 bytes remaining to read"); });
  ASSERT_TRUE(got.ok()) << got.error().text;
  // The request itself succeeded, so the failure has to come back in body and not as the outer
  // error.
  ASSERT_FALSE(got->body.ok());
  EXPECT_EQ(got->body.error().text, "transfer closed with 43 bytes remaining to read");
}

// A failed request carries its error alone: no body can come with it.
TEST(LookupChild, AChildThatEndsWithoutAReplyIsAFailedRequest) {
  const struct {
    const char* name;
    std::function<Result<HttpsAnswer>()> lookup;
    const char* cause;
  } cases[] = {
      {"killed",
       [] {
         ::raise(SIGKILL);
         // Not reached, but it gives the lambda its return type.
         return answered(200, "never");
       },
       "address lookup ended by signal 9"},
      {"terminated",
       [] {
         ::raise(SIGTERM);
         return answered(200, "never");
       },
       "address lookup ended by signal 15"},
      {"exited",
       [] {
         ::_exit(3);
         return answered(200, "never");
       },
       "address lookup ended with exit status 3"},
      // Whatever it throws, the child must not go on into the caller's code.
      {"threw", []() -> Result<HttpsAnswer> { throw std::runtime_error("out of luck"); },
       "address lookup ended with exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = look_up_in_child(kUrl, c.lookup);
    ASSERT_FALSE(got.ok());
    // The cause is wrapped in the same form as other failed requests, with the URL in quotes.
    EXPECT_EQ(got.error().text, std::string("Get \"") + kUrl + "\": " + c.cause);
  }
}

// The bound covers the whole lookup, whatever it waits for; the agent must go on to
// serve. A short bound here; the agent's own is kLookupLimit.
TEST(LookupChild, ALookupStillRunningAtTheBoundIsKilledAndFails) {
  const auto got = look_up_in_child(
      kUrl,
      []() -> Result<HttpsAnswer> {
        // pause() returns after a handled signal, so the loop is what keeps the child waiting
        // until it is killed.
        for (;;) ::pause();
      },
      std::chrono::milliseconds(200));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text,
            std::string("Get \"") + kUrl + "\": address lookup timed out after 200 milliseconds");
  // Killed and reaped: nothing of it is left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// --- the reply on the pipe -----------------------------------------------------

TEST(LookupReply, EveryResultComesBackAsItWent) {
  // The length is given because the literal contains a NUL; without it the string would end after
  // "1.2". The line feed inside checks that the payload is measured by its length, not by lines.
  const std::string binary("1.2\0.3\n\xff 4", 10);
  const struct {
    const char* name;
    Result<HttpsAnswer> sent;
  } cases[] = {
      {"an address", answered(200, "1.2.3.4")},
      {"an error page", answered(503, "<html>503</html>\n")},
      {"an empty body", answered(200, "")},
      {"binary bytes", answered(200, binary)},
      {"a large body", answered(200, std::string(1u << 20, 'x'))},
      {"a failed request",
       request_failed("Get \"https://a.test/?format=text\": Could not resolve host: a.test")},
      {"a failed read", read_failed(200, "transfer closed with 43 bytes remaining to read")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_reply(encode_reply(c.sent));
    // On failure only the first 60 bytes are shown, enough for the head of the 1 MiB case.
    ASSERT_TRUE(got.has_value()) << encode_reply(c.sent).substr(0, 60);
    expect_same(*got, c.sent);
  }
}

TEST(LookupReply, TheFormOnTheWire) {
  const struct {
    const char* name;
    Result<HttpsAnswer> sent;
    // The head is kind, status and payload length, ended by a line feed; the payload follows with
    // no terminator. Get "u": x has 10 characters, hence the 10. A failed request has no status
    // and writes 0, and an empty payload still needs the line feed.
    std::string bytes;
  } cases[] = {
      {"answered", answered(200, "1.2.3.4"), "answered 200 7\n1.2.3.4"},
      {"request failed", request_failed("Get \"u\": x"), "request-failed 0 10\nGet \"u\": x"},
      {"read failed", read_failed(200, ""), "read-failed 200 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_reply(c.sent), c.bytes);
  }
}

TEST(LookupReply, AnythingButOneCompleteReplyIsRefused) {
  const struct {
    const char* name;
    // The decoder takes one spelling of each head: single blanks, plain decimal digits, the exact
    // kind. The payload must match the length exactly, so 5 bytes where 7 are announced are
    // refused, and so are 8.
    std::string bytes;
  } cases[] = {
      {"nothing written", ""},
      {"cut in the head", "answered"},
      {"head without its line feed", "answered 200 7"},
      {"cut in the payload", "answered 200 7\n1.2.3"},
      {"more than announced", "answered 200 7\n1.2.3.4\n"},
      {"two replies", "answered 200 7\n1.2.3.4 answered 200 7\n1.2.3.4"},
      {"unknown kind", "replied 200 7\n1.2.3.4"},
      {"kind in another case", "Answered 200 7\n1.2.3.4"},
      {"two blanks before the status", "answered  200 7\n1.2.3.4"},
      {"two blanks before the length", "answered 200  7\n1.2.3.4"},
      {"signed status", "answered +200 7\n1.2.3.4"},
      {"signed length", "answered 200 +7\n1.2.3.4"},
      {"negative length", "answered 200 -7\n1.2.3.4"},
      {"hexadecimal length", "answered 200 0x7\n1.2.3.4"},
      {"blank after the length", "answered 200 7 \n1.2.3.4"},
      {"no length", "answered 200 \n"},
      {"no status", "answered  7\n1.2.3.4"},
      {"length out of range", "answered 200 99999999999999999999999\n1.2.3.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_reply(c.bytes).has_value());
  }
}

TEST(LookupReply, HowTheLookupEndedNamesTheCause) {
  const struct {
    // The flag tells whether a signal ended the child; the number is then the signal, otherwise
    // the exit status.
    detail::LookupEnd end;
    const char* cause;
  } cases[] = {
      {{true, 9}, "address lookup ended by signal 9"},
      {{true, 11}, "address lookup ended by signal 11"},
      {{false, 1}, "address lookup ended with exit status 1"},
      {{false, 0}, "address lookup ended without an answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    // Status 0 is worded differently, because a child that exits normally but sends no reply has
    // no failing status to name.
    EXPECT_EQ(lookup_end_cause(c.end), c.cause);
  }
}

}  // namespace
}  // namespace yuntai::pairing
