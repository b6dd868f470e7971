/*
 * Checks decode_gzip on whole, damaged and oversized bodies held as byte strings. The fixture
 * loads zlib afresh for each of its tests and hands the functions to the decoder along with a
 * limit on the output. A body may consist of several gzip members, whose output is joined;
 * whatever is left over or cut off turns the whole body into a fault. The fault texts are checked
 * without the fixture, since they need no zlib.
 */
#include "pairing/lookup/gzip_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace yuntai::pairing {
namespace {

using namespace std::string_literals;

// Made by an independent gzip encoder (fixed time stamp 0).
const std::string kAddressMember =  // "203.0.113.7"
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x33\x32\x30\xd6\x33\xd0\x33\x34\x34\xd6\x33\x07\x00"
    "\x76\x75\xb6\x5c\x0b\x00\x00\x00"s;
// This member and the next are each complete, with their own header and trailer; decoded one after
// the other they give the same address as kAddressMember.
const std::string kFirstHalfMember =  // "203.0."
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x33\x32\x30\xd6\x33\xd0\x03\x00\x1a\xb8\x8c\x8a\x06"
    "\x00\x00\x00"s;
const std::string kSecondHalfMember =  // "113.7"
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x33\x34\x34\xd6\x33\x07\x00\x05\x0e\x63\x87\x05\x00"
    "\x00\x00"s;
// 100000 times "7": far more output than one round of inflate gives.
const std::string kLongMember =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x31\x01\x00\x00\x00\xc2\xa0\x58\xeb\xdf\xcc"
    "\x1a\x1e\x40\x01"s +
    std::string(96, '\0') + "\xaf\x06\x70\x88\x2d\x2a\xa0\x86\x01\x00"s;

// 1048576 bytes, well above the longest decoded case of 100000, so too_large cannot hide the
// faults the first test looks for.
constexpr std::size_t kLimit = 1u << 20;

// zlib loaded as the client loads it.
class GzipDecoder : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running with an empty library.
  void SetUp() override {
    const Result<ZlibLibrary> load = load_zlib_library();
    ASSERT_TRUE(load.ok()) << load.error().text;
    zlib_ = *load;
  }
  ZlibLibrary zlib_;
};

TEST_F(GzipDecoder, DecodesWholeBodiesAndRefusesBrokenOnes) {
  std::string bad_crc = kAddressMember;
  // A gzip member ends in 8 bytes: the CRC, then the decoded length, both with the low byte first.
  // Index size - 8 is therefore the first CRC byte, which goes from 76 to 77.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  std::string bad_length = kAddressMember;
  // Index size - 4 is the low byte of the length: 0B becomes 0A, so the trailer claims 10 bytes
  // where 11 were decoded.
  bad_length[bad_length.size() - 4] ^= 0x01;
  const struct {
    const char* name;
    std::string coded;
    std::optional<std::string> decoded;  // else the fault
    // Compared only when decoded is absent; the cases that succeed leave it at {}.
    GzipFault fault;
  } cases[] = {
      {"one member", kAddressMember, "203.0.113.7", {}},
      {"two members", kFirstHalfMember + kSecondHalfMember, "203.0.113.7", {}},
      {"many rounds of output", kLongMember, std::string(100000, '7'), {}},
      {"empty body: no member, nothing to undo", "", "", {}},
      {"cut in the data", kAddressMember.substr(0, 15), std::nullopt, GzipFault::truncated},
      {"cut in the header", kAddressMember.substr(0, 5), std::nullopt, GzipFault::truncated},
      {"missing trailer", kAddressMember.substr(0, kAddressMember.size() - 8), std::nullopt,
       GzipFault::truncated},
      {"half a trailer", kAddressMember.substr(0, kAddressMember.size() - 3), std::nullopt,
       GzipFault::truncated},
      {"second member cut short", kFirstHalfMember + kSecondHalfMember.substr(0, 12), std::nullopt,
       GzipFault::truncated},
      {"bad CRC", bad_crc, std::nullopt, GzipFault::invalid_data},
      {"bad length", bad_length, std::nullopt, GzipFault::invalid_data},
      {"trailing garbage", kAddressMember + "junk", std::nullopt, GzipFault::invalid_data},
      {"trailing zeros", kAddressMember + std::string(4, '\0'), std::nullopt,
       GzipFault::invalid_data},
      {"not gzip at all", "1.2.3.4", std::nullopt, GzipFault::invalid_data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cuts fall in different parts of the member: the header takes 10 bytes, so 5 bytes end
    // inside it and 15 end in the compressed data.
    const Result<std::string, GzipFault> got = decode_gzip(zlib_, c.coded, kLimit);
    if (c.decoded) {
      ASSERT_TRUE(got.ok()) << gzip_fault_text(got.error());
      EXPECT_EQ(*got, *c.decoded);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error(), c.fault);
    }
  }
}

TEST_F(GzipDecoder, StopsAtTheLimitOfDecodedBytes) {
  const struct {
    const char* name;
    std::string coded;
    // The limit is inclusive and counts the output of the members together. With a limit of 8 the
    // first member's 6 bytes fit, and the second would bring the total to 11.
    std::size_t limit;
    bool fits;
  } cases[] = {
      {"exactly the limit", kAddressMember, 11, true},
      {"one byte over", kAddressMember, 10, false},
      {"over in the second member", kFirstHalfMember + kSecondHalfMember, 8, false},
      {"over after many rounds", kLongMember, 99999, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string, GzipFault> got = decode_gzip(zlib_, c.coded, c.limit);
    if (c.fits) {
      EXPECT_TRUE(got.ok());
    } else {
      ASSERT_FALSE(got.ok());
      // Too much output is a fault of its own; the part decoded so far is not handed out.
      EXPECT_EQ(got.error(), GzipFault::too_large);
    }
  }
}

TEST(GzipFaultText, NamesEachFaultInLowerCase) {
  const struct {
    GzipFault fault;
    const char* text;
  } cases[] = {
      {GzipFault::truncated, "gzip: unexpected end of stream"},
      {GzipFault::invalid_data, "gzip: invalid data"},
      {GzipFault::too_large, "gzip: decoded body too large"},
      {GzipFault::out_of_memory, "gzip: out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gzip_fault_text(c.fault), c.text);
  }
}

}  // namespace
}  // namespace yuntai::pairing
