/*
 * Checks parts of the HTTPS client that need no network: the text of a request error, the reading
 * of a Content-Encoding field, and the header list built for a request.
 */
#include "pairing/lookup/https_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yuntai::pairing {
namespace {

TEST(RequestError, QuotesTheUrl) {
  EXPECT_EQ(
      request_error("https://api.ipify.org/?format=text", "Could not resolve host: api.ipify.org")
          .text,
      "Get \"https://api.ipify.org/?format=text\": Could not resolve host: api.ipify.org");
}

using detail::is_gzip_alone;

// The field counts as a comma-separated list, compared without regard to case or surrounding
// blanks. Exactly one non-empty element must remain, and it must be gzip or x-gzip: ", ,gzip"
// leaves one, "gzip,gzip" two, "," none.
TEST(ContentEncoding, OnlyALoneGzipIsUndone) {
  const struct {
    const char* field;
    bool gzip;
  } cases[] = {
      {"gzip", true},           {"GZip", true},     {"x-gzip", true},   {"X-GZIP", true},
      {" gzip\t", true},        {"gzip,", true},  // empty list elements count for nothing
      {", ,gzip", true},                          //
      {"gzip,gzip", false},                       // coded twice: left as it came
      {"gzip, br", false},                        //
      {"deflate, gzip", false}, {"br", false},      {"deflate", false}, {"identity", false},
      {"gzip;q=1", false},      {"gzipped", false}, {"", false},        {",", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(is_gzip_alone(c.field), c.gzip);
  }
}

TEST(RequestHeaders, AskForGzipAndDropLibcurlsAccept) {
  const Result<CurlLibrary> curl = load_curl_library();
  ASSERT_TRUE(curl.ok()) << curl.error().text;
  const HeaderList headers = request_headers(*curl);
  std::vector<std::string> lines;
  for (const curl_slist* at = headers.get(); at != nullptr; at = at->next)
    lines.emplace_back(at->data);
  // "Accept:" with nothing after the colon makes libcurl leave out the header it would add itself.
  // Comparing the whole list also fixes the order and rules out further headers.
  EXPECT_EQ(lines, (std::vector<std::string>{"Accept:", "Accept-Encoding: gzip"}));
}

}  // namespace
}  // namespace yuntai::pairing
