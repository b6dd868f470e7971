// Versions at level M, segmentation, the bits of the data stream and version choice.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "pairing/qr/segments.h"

namespace yuntai::pairing::qr {
namespace {

using detail::CharClass;
using detail::remainder_bits;
using detail::Segment;
using detail::segment_bits;
using detail::segment_text;
using detail::total_bits;
using detail::write_segments;
using C = CharClass;

// The same text is expected from segment_bits and from segment_text, which passes the failure on.
constexpr const char* kLengthTooLong = "length too long to be represented";

// Bit 0 is the first one appended, so the string reads in stream order.
std::string bit_string(const BitBuffer& bits) {
  std::string s;
  for (std::size_t i = 0; i < bits.size(); ++i) s += bits.bit(i) ? '1' : '0';
  return s;
}

TEST(QrVersionTable, DataCodewordsAtLevelM) {
  // The standard's table of error-correction characteristics, level M.
  constexpr std::array<int, 40> kExpected = {
      16,   28,   44,   64,   86,   108,  124,  154,  182,  216,  254,  290,  334,  365,
      415,  453,  507,  563,  627,  669,  714,  782,  860,  914,  1000, 1062, 1128, 1193,
      1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};
  for (int v = 1; v <= 40; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    EXPECT_EQ(data_codewords(v), kExpected[static_cast<std::size_t>(v - 1)]);
  }
  // Capacity is the codeword count times 8: 16 * 8 = 128, 44 * 8 = 352 and 2334 * 8 = 18672.
  EXPECT_EQ(data_capacity_bits(1), 128u);
  EXPECT_EQ(data_capacity_bits(3), 352u);
  EXPECT_EQ(data_capacity_bits(40), 18672u);
}

TEST(QrVersionTable, RemainderBits) {
  // From version 2 on, each range of equal values is tested at both its ends, where an off-by-one
  // in the ranges would show.
  const std::pair<int, int> remainders[] = {{1, 0},  {2, 7},  {6, 7},  {7, 0},  {13, 0},
                                            {14, 3}, {20, 3}, {21, 4}, {27, 4}, {28, 3},
                                            {34, 3}, {35, 0}, {40, 0}};
  for (const auto& [v, bits] : remainders) {
    SCOPED_TRACE("version " + std::to_string(v));
    EXPECT_EQ(remainder_bits(v), bits);
  }
}

// In group 1 a segment costs 4 mode bits, a count of 10 (numeric), 9 (alphanumeric) or 8 (byte)
// bits, and its data. ABC1234 is 13 + 39 = 52 as one segment but 30 + 28 = 58 apart, so the digits
// join. With AAAA00000000 the split wins, 35 + 41 = 76 against 79. The whole text as a single
// segment is then compared with the result.
TEST(QrSegments, MergeRuleAndWholeTextCheckInGroupOne) {
  struct Case {
    std::string text;
    std::vector<std::pair<C, std::size_t>> segments;  // class and length, in order
    std::size_t bits;
  } const cases[] = {
      {"HELLO WORLD", {{C::alphanumeric, 11}}, 74},
      {"abc0123456789", {{C::byte, 3}, {C::numeric, 10}}, 84},  // one byte segment: 116
      {"ABC1234", {{C::alphanumeric, 7}}, 52},                  // apart: 58
      {"01234567", {{C::numeric, 8}}, 41},
      {"AAAA00000000", {{C::alphanumeric, 4}, {C::numeric, 8}}, 76},  // together: 79
      {"111A", {{C::alphanumeric, 4}}, 35},  // a higher run never joins; the whole text wins
      {"111a", {{C::byte, 4}}, 44},          // 24 + 20 apart, 44 whole: a tie goes to the whole
      {"a1a1a", {{C::byte, 5}}, 52},
      {"aHR0cDovLzEuMi4zLjQ6MTMyMy8=", {{C::byte, 28}}, 236},
      {"aHR0cDovLzEyMy4xMjMuMTIzLjEyMzoxMzIzLw==", {{C::byte, 40}}, 332},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::vector<Segment>> segments = segment_text(c.text, 1);
    ASSERT_TRUE(segments);
    std::vector<std::pair<C, std::size_t>> got;
    for (const Segment& s : *segments) got.emplace_back(s.cls, s.length);
    EXPECT_EQ(got, c.segments);
    EXPECT_EQ(total_bits(*segments, 1), c.bits);
  }
}

// 4 mode bits, the count field and 8 bits a byte. The byte count field grows from 8 to 16 bits
// after group 1, which is why 256 bytes need group 2.
TEST(QrSegments, LengthOfARepresentableSegment) {
  struct Case {
    std::string label;
    int group;
    C cls;
    std::size_t count, bits;
  } const cases[] = {
      {"255 bytes, group 1", 1, C::byte, 255, 4 + 8 + 2040},
      {"256 bytes, group 2", 2, C::byte, 256, 4 + 16 + 2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<std::size_t> bits = segment_bits(c.group, c.cls, c.count);
    ASSERT_TRUE(bits);
    EXPECT_EQ(*bits, c.bits);
  }
}

// Each count is one more than its field can hold: 2^8, 2^10, 2^9, 2^14 and 2^16.
TEST(QrSegments, CountsBeyondTheCountFieldCannotBeRepresented) {
  struct Case {
    std::string label;
    int group;
    C cls;
    std::size_t count;
  } const cases[] = {
      {"256 bytes, group 1", 1, C::byte, 256},
      {"1,024 digits, group 1", 1, C::numeric, 1024},
      {"512 alphanumerics, group 1", 1, C::alphanumeric, 512},
      {"16,384 digits, group 3", 3, C::numeric, 16384},
      {"65,536 bytes, group 3", 3, C::byte, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<std::size_t> bits = segment_bits(c.group, c.cls, c.count);
    ASSERT_FALSE(bits);
    EXPECT_EQ(bits.error().text, kLengthTooLong);
  }
}

// The whole-text candidate counts too: 401 bytes cannot be one group-1 segment.
TEST(QrSegments, WholeTextCandidateMustBeRepresentable) {
  // Split up, one byte and 400 digits would each fit their group 1 count fields; only the whole
  // text as 401 bytes exceeds the limit of 255.
  const std::string text = "a" + std::string(400, '7');
  const Result<std::vector<Segment>> group_one = segment_text(text, 1);
  ASSERT_FALSE(group_one);
  EXPECT_EQ(group_one.error().text, kLengthTooLong);
  // Group 2 counts bytes in 16 bits, so the same candidate is representable.
  EXPECT_TRUE(segment_text(text, 2));
}

// Digits go in threes of 10 bits, with 7 bits for two left over and 4 for one: 012 is 12, 345 is
// 345, 67 is 1000011. Alphanumerics go in pairs of 11 bits, 45 * first + second: AC is 45 * 10 +
// 12 = 462. Bytes go as they are, and 0xFF must not be sign-extended. No terminator is written
// here.
TEST(QrSegments, WritesModeCountAndData) {
  struct Case {
    std::string text, bits;
  } const cases[] = {
      {"01234567",
       "0001"
       "0000001000"
       "0000001100"
       "0101011001"
       "1000011"},
      {"AC-42",
       "0010"
       "000000101"
       "00111001110"
       "11100111001"
       "000010"},
      {"a\xff",
       "0100"
       "00000010"
       "01100001"
       "11111111"},
      {"abc0123456789",
       "0100"
       "00000011"
       "01100001"
       "01100010"
       "01100011"
       "0001"
       "0000001010"
       "0000001100"
       "0101011001"
       "1010100110"
       "1001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::vector<Segment>> segments = segment_text(c.text, 1);
    ASSERT_TRUE(segments);
    BitBuffer bits;
    write_segments(c.text, *segments, 1, bits);
    EXPECT_EQ(bit_string(bits), c.bits);
  }
}

// 35 digits need 14 + 117 = 131 bits, over the 128 of version 1. The 401-character text would take
// 20 + 1348 = 1368 bits in group 1 and fit version 9's 1456, but the whole-text count rules that
// group out, so version 10 is chosen. 2,332 letters need 18676 bits against 18672. 65,535 bytes
// still fit the count field and fail on capacity; one more fails on the count itself.
TEST(QrVersionChoice, SmallestVersionOrTheError) {
  const std::string binding_id_28 = "aHR0cDovLzEuMi4zLjQ6MTMyMy8=";
  const std::string binding_id_40 = "aHR0cDovLzEyMy4xMjMuMTIzLjEyMzoxMzIzLw==";
  struct Case {
    std::string label;
    std::string text;
    int version;        // 0 when the build fails
    std::string error;  // when it fails
  } const cases[] = {
      {"empty", "", 0, "no data to encode"},
      {"HELLO WORLD", "HELLO WORLD", 1, ""},
      {"binding ID of 28", binding_id_28, 3, ""},
      {"binding ID of 40", binding_id_40, 3, ""},
      {"34 digits fill version 1 exactly", std::string(34, '5'), 1, ""},
      {"35 digits", std::string(35, '5'), 2, ""},
      {"256 bytes skip group 1", std::string(256, 'a'), 12, ""},
      {"group 1 fails on the whole-text count", "a" + std::string(400, '7'), 10, ""},
      {"2,331 letters", std::string(2331, 'a'), 40, ""},
      {"2,332 letters", std::string(2332, 'a'), 0, "content too long to encode"},
      {"65,535 bytes", std::string(65535, 'a'), 0, "content too long to encode"},
      {"65,536 bytes", std::string(65536, 'a'), 0, "length too long to be represented"},
      {"16,384 digits", std::string(16384, '1'), 0, "length too long to be represented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<EncodedStream> stream = encode_stream(c.text);
    // No real version is 0, so that value can mark the rows expected to fail.
    EXPECT_EQ(stream.ok(), c.version != 0);
    EXPECT_EQ(stream.ok() ? stream->version : 0, c.version);
    EXPECT_EQ(stream.ok() ? std::string() : stream.error().text, c.error);
  }
}

TEST(QrVersionChoice, StreamOfTheChosenGroup) {
  // 2,331 letters in group 3: 4 + 16 + 8 * 2331 bits.
  const Result<EncodedStream> letters = encode_stream(std::string(2331, 'a'));
  ASSERT_TRUE(letters);
  // The stream is not completed yet: the 4 bits left of version 40's 18672 are just enough for a
  // full terminator.
  EXPECT_EQ(letters->bits.size(), 18668u);
  // A binding ID of 40 characters: one byte segment with an 8-bit count.
  const Result<EncodedStream> binding_id =
      encode_stream("aHR0cDovLzEyMy4xMjMuMTIzLjEyMzoxMzIzLw==");
  ASSERT_TRUE(binding_id);
  // 4 + 8 + 8 * 40 = 332 bits, within the 352 of version 3.
  EXPECT_EQ(binding_id->bits.size(), 332u);
}

}  // namespace
}  // namespace yuntai::pairing::qr
