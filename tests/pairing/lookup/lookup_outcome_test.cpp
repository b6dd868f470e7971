/*
 * Checks a flat form of the lookup result, HttpsGet, and its encoding for the way from the child
 * to the parent. One outcome field says whether body or error carries the payload, and
 * encode_outcome writes just that one. decode_outcome must restore what was sent or return
 * nothing, so a reply cut short is not taken for an answer. lookup_end_cause words the reason when
 * no outcome arrived.
 */
#include "pairing/lookup/lookup_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yuntai::pairing {
namespace {

using Outcome = HttpsGet::Outcome;

// Sets the four fields as given, without checking that they fit together; the wire test uses this
// to pass text in a field the outcome does not use.
HttpsGet make(Outcome outcome, long status, std::string body, std::string error) {
  HttpsGet get;
  get.outcome = outcome;
  get.status = status;
  get.body = std::move(body);
  get.error = std::move(error);
  return get;
}

TEST(LookupOutcome, EveryOutcomeComesBackAsItWent) {
  // The explicit length of 10 carries the string past its NUL, which would otherwise end it after
  // 3 bytes.
  const std::string binary("1.2\0.3\n\xff 4", 10);
  const std::vector<HttpsGet> cases = {
      make(Outcome::answered, 200, "1.2.3.4", ""),
      make(Outcome::answered, 503, "<html>503</html>\n", ""),
      make(Outcome::answered, 200, "", ""),
      make(Outcome::answered, 200, binary, ""),
      make(Outcome::answered, 200, std::string(1u << 20, 'x'), ""),
      make(Outcome::request_failed, 0, "",
           "Get \"https://a.test/?format=text\": Could not resolve host: a.test"),
      make(Outcome::read_failed, 200, "", "transfer closed with 43 bytes remaining to read"),
  };
  for (const auto& sent : cases) {
    // The unused field is empty in these cases. It is not sent, so text in it would not survive
    // the round trip.
    const auto got = decode_outcome(encode_outcome(sent));
    ASSERT_TRUE(got.has_value()) << encode_outcome(sent).substr(0, 60);
    EXPECT_EQ(got->outcome, sent.outcome);
    EXPECT_EQ(got->status, sent.status);
    EXPECT_EQ(got->body, sent.body);
    EXPECT_EQ(got->error, sent.error);
  }
}

TEST(LookupOutcome, TheFormOnTheWire) {
  // An answer sends its body, so the error text "ignored" must not show up in the bytes or in the
  // length of 7.
  EXPECT_EQ(encode_outcome(make(Outcome::answered, 200, "1.2.3.4", "ignored")),
            "answered 200 7\n1.2.3.4");
  // A failure sends its error instead, and here it is the body that is left out.
  EXPECT_EQ(encode_outcome(make(Outcome::request_failed, 0, "ignored", "Get \"u\": x")),
            "request-failed 0 10\nGet \"u\": x");
  // A failed read keeps the status it had received; with an empty error the head stands alone, its
  // length 0 and its line feed still present.
  EXPECT_EQ(encode_outcome(make(Outcome::read_failed, 200, "", "")), "read-failed 200 0\n");
}

TEST(LookupOutcome, AnythingButOneCompleteOutcomeIsRefused) {
  for (const std::string bytes : {
           "",                           // the child wrote nothing
           "answered",                   // cut in the head
           "answered 200 7",             // head without its line feed
           "answered 200 7\n1.2.3",      // cut in the payload
           "answered 200 7\n1.2.3.4\n",  // more than announced
           "answered 200 7\n1.2.3.4 answered 200 7\n1.2.3.4",
           "replied 200 7\n1.2.3.4",  // unknown kind
           "Answered 200 7\n1.2.3.4",
           "answered  200 7\n1.2.3.4",
           "answered 200  7\n1.2.3.4",
           "answered +200 7\n1.2.3.4",
           "answered 200 +7\n1.2.3.4",
           "answered 200 -7\n1.2.3.4",
           "answered 200 0x7\n1.2.3.4",
           "answered 200 7 \n1.2.3.4",
           "answered 200 \n",
           "answered  7\n1.2.3.4",
           "answered 200 99999999999999999999999\n1.2.3.4",
       }) {
    // The bytes are printed on failure because these cases have no names.
    EXPECT_FALSE(decode_outcome(bytes).has_value()) << bytes;
  }
}

TEST(LookupOutcome, HowTheLookupEndedNamesTheCause) {
  EXPECT_EQ(lookup_end_cause({true, 9}), "address lookup ended by signal 9");
  EXPECT_EQ(lookup_end_cause({true, 11}), "address lookup ended by signal 11");
  EXPECT_EQ(lookup_end_cause({false, 1}), "address lookup ended with exit status 1");
  // Exit status 0 without an outcome is still a failure, but there is no status worth naming.
  EXPECT_EQ(lookup_end_cause({false, 0}), "address lookup ended without an answer");
}

}  // namespace
}  // namespace yuntai::pairing
