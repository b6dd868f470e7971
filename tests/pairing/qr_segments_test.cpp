// Segmentation, version choice and the bits of the data stream.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/qr_segments.h"
#include "pairing/qr_version_choice.h"

namespace yuntai::pairing::qr {
namespace {

using C = CharClass;

// Checks how a text is split into numeric, alphanumeric and byte segments, what these cost in
// bits, how they are written and which version is chosen. The segment tests name the version group
// themselves, because it sets the width of the count fields; encode_stream finds group and version
// on its own and reports failure in its result. Expected sizes are a 4-bit mode, the count field
// and the data, without terminator or padding. Written streams are compared as strings of 0 and 1,
// first bit first, so a mismatch can be read off field by field.
std::string bit_string(const BitBuffer& bits) {
  std::string s;
  for (std::size_t i = 0; i < bits.size(); ++i) s += bits.bit(i) ? '1' : '0';
  return s;
}

struct SegmentationCase {
  std::string text;
  std::vector<std::pair<C, std::size_t>> segments;  // class and length, in order
  // Headers included: eight digits take 4 + 10 + 27 = 41 bits in group 1, the data being 10 + 10 +
  // 7.
  std::size_t bits;
};

TEST(QrSegments, MergeRuleAndWholeTextCheckInGroupOne) {
  const SegmentationCase cases[] = {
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
    const auto segments = segment_text(c.text, 1);
    ASSERT_TRUE(segments) << c.text;
    std::vector<std::pair<C, std::size_t>> got;
    for (const Segment& s : *segments) got.emplace_back(s.cls, s.length);
    EXPECT_EQ(got, c.segments) << c.text;
    EXPECT_EQ(total_bits(*segments, 1), c.bits) << c.text;
  }
}

TEST(QrSegments, CountFieldLimitsPerGroup) {
  // A length that needs more bits than its count field yields no value. Group 1 has 8 bits for
  // bytes (up to 255), 10 for digits (1023) and 9 for alphanumerics (511); group 3 has 14 for
  // digits and 16 for bytes.
  EXPECT_EQ(segment_bits(1, C::byte, 255), 4u + 8 + 2040);
  EXPECT_FALSE(segment_bits(1, C::byte, 256));
  EXPECT_EQ(segment_bits(2, C::byte, 256), 4u + 16 + 2048);
  EXPECT_FALSE(segment_bits(1, C::numeric, 1024));
  EXPECT_FALSE(segment_bits(1, C::alphanumeric, 512));
  EXPECT_FALSE(segment_bits(3, C::numeric, 16384));
  EXPECT_FALSE(segment_bits(3, C::byte, 65536));
  // The whole-text candidate counts too: 401 bytes cannot be one group-1 segment.
  EXPECT_FALSE(segment_text("a" + std::string(400, '7'), 1));
  EXPECT_TRUE(segment_text("a" + std::string(400, '7'), 2));
}

TEST(QrSegments, WritesModeCountAndData) {
  // Digits go in threes of 10 bits: 012 is 0000001100, and the last two, 67, take 7 bits.
  // Alphanumeric pairs are 45 * first + second in 11 bits: AC is 45 * 10 + 12 = 462, and a single
  // last character takes 6. The 0xFF byte must come out as eight ones, whatever the sign of char.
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
    const auto segments = segment_text(c.text, 1);
    ASSERT_TRUE(segments) << c.text;
    BitBuffer bits;
    write_segments(c.text, *segments, 1, bits);
    EXPECT_EQ(bit_string(bits), c.bits) << c.text;
  }
}

struct ChoiceCase {
  std::string label;
  std::string text;
  int version;        // 0 when the build fails
  std::string error;  // when it fails
};

TEST(QrVersionChoice, SmallestVersionOrTheError) {
  const std::string binding_id_28 = "aHR0cDovLzEuMi4zLjQ6MTMyMy8=";
  const std::string binding_id_40 = "aHR0cDovLzEyMy4xMjMuMTIzLjEyMzoxMzIzLw==";
  // 35 digits need 4 + 10 + 117 = 131 bits, over the 128 of version 1. 256 bytes need 4 + 16 +
  // 2048 = 2068 bits in group 2, over the 2032 of version 11. The two length errors differ: 65,535
  // bytes can still be counted in 16 bits but fit no symbol, while 65,536 cannot be counted at
  // all.
  const ChoiceCase cases[] = {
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
    const EncodedStream stream = encode_stream(c.text);
    EXPECT_EQ(stream.ok, c.version != 0) << c.label;
    EXPECT_EQ(stream.version, c.version) << c.label;
    EXPECT_EQ(stream.error, c.error) << c.label;
  }
}

TEST(QrVersionChoice, StreamOfTheChosenGroup) {
  // 2,331 letters in group 3: 4 + 16 + 8 * 2331 bits.
  EXPECT_EQ(encode_stream(std::string(2331, 'a')).bits.size(), 18668u);
  // A binding ID of 40 characters: one byte segment with an 8-bit count.
  EXPECT_EQ(encode_stream("aHR0cDovLzEyMy4xMjMuMTIzLjEyMzoxMzIzLw==").bits.size(), 332u);
}

}  // namespace
}  // namespace yuntai::pairing::qr
