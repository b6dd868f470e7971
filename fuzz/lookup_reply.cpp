// The lookup child's reply as the agent decodes it: only one complete reply and nothing
// more decodes, and what decodes encodes back to a reply of the same result; any
// result, encoded, decodes to itself, and no cut or lengthened reply does.
//
// Input: the bytes the child wrote.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "fuzz_check.h"
#include "pairing/lookup/https_client.h"
#include "pairing/lookup/lookup_child.h"

namespace {

using yuntai::Error;
using yuntai::Result;
using yuntai::fuzz::check;
using namespace yuntai::pairing;
using yuntai::pairing::detail::decode_reply;
using yuntai::pairing::detail::encode_reply;

bool same(const Result<HttpsAnswer>& a, const Result<HttpsAnswer>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a) return a.error().text == b.error().text;
  if (a->status != b->status || a->body.ok() != b->body.ok()) return false;
  return a->body ? *a->body == *b->body : a->body.error().text == b->body.error().text;
}

void check_encoding(const Result<HttpsAnswer>& result) {
  const std::string bytes = encode_reply(result);
  const auto decoded = decode_reply(bytes);
  check(decoded && same(*decoded, result), "a reply decodes to its result");
  check(!decode_reply(std::string_view(bytes).substr(0, bytes.size() - 1)), "a cut reply fails");
  check(!decode_reply(bytes + "x"), "bytes after a reply fail");
}

}  // namespace

// The entry points libFuzzer calls by name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = decode_reply(bytes)) {
    check_encoding(*decoded);
    if (decoded->ok()) check(decoded->value().status >= 0, "a status is not negative");
  }

  // The same bytes read as a result to encode.
  FuzzedDataProvider input(data, size);
  const int kind = input.ConsumeIntegralInRange(0, 2);
  const long status = input.ConsumeIntegralInRange<long>(0, 999);
  std::string text = input.ConsumeRemainingBytesAsString();
  if (kind == 0) {
    check_encoding(Result<HttpsAnswer>(Error{std::move(text)}));
  } else if (kind == 1) {
    check_encoding(HttpsAnswer{status, Error{std::move(text)}});
  } else {
    check_encoding(HttpsAnswer{status, std::move(text)});
  }
  return 0;
}
