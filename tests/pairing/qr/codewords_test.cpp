// Stream completion, GF(256), Reed–Solomon and block interleaving.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "pairing/qr/codewords.h"
#include "pairing/qr/segments.h"

namespace yuntai::pairing::qr {
namespace {

using detail::gf_multiply;
using detail::rs_generator;
using detail::rs_remainder;
using Bytes = std::vector<std::uint8_t>;

// The stream of a text that fits version 1.
BitBuffer stream_of(const std::string& text) {
  Result<EncodedStream> stream = encode_stream(text);
  EXPECT_TRUE(stream && stream->version == 1) << text;
  return stream ? std::move(stream->bits) : BitBuffer();
}

TEST(QrCompletion, TerminatorZeroBitsThenPadCodewords) {
  // 74 bits: 4-bit terminator, 2 zero bits, then 0xEC and 0x11 in turn.
  EXPECT_EQ(complete_stream(stream_of("HELLO WORLD"), 128),
            (Bytes{0x20, 0x5B, 0x0B, 0x78, 0xD1, 0x72, 0xDC, 0x4D, 0x43, 0x40, 0xEC, 0x11, 0xEC,
                   0x11, 0xEC, 0x11}));
}

TEST(QrCompletion, AFullStreamGetsNothing) {
  // 34 digits fill version 1 exactly.
  const BitBuffer full = stream_of(std::string(34, '9'));
  ASSERT_EQ(full.size(), 128u);
  EXPECT_EQ(complete_stream(full, 128), full.bytes());
}

TEST(QrCompletion, TerminatorShrinksToTheBitsLeft) {
  // Two bits short of the capacity: the terminator shrinks to two bits.
  BitBuffer almost;
  almost.append(0x3FFF, 14);
  for (int i = 0; i < 7; ++i) almost.append(0xFFFF, 16);
  ASSERT_EQ(almost.size(), 126u);
  const Bytes completed = complete_stream(almost, 128);
  ASSERT_EQ(completed.size(), 16u);
  EXPECT_EQ(completed.back(), 0xFC);
}

TEST(QrReedSolomon, FieldProducts) {
  struct Case {
    std::string label;
    std::uint8_t a, b, product;
  } const cases[] = {
      {"a^8, reduced by 0x11D", 0x02, 0x80, 0x1D},
      {"a^14", 0x80, 0x80, 0x13},
      {"a^254 * a = a^255 = 1", 0x8E, 0x02, 0x01},
      {"times zero", 0x57, 0x00, 0x00},
      {"times one", 0x57, 0x01, 0x57},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(gf_multiply(c.a, c.b), c.product);
  }
}

TEST(QrReedSolomon, PowersOfAlphaRunThroughTheWholeField) {
  // The powers of a run through all 255 non-zero elements before returning to 1.
  std::array<bool, 256> seen{};
  std::uint8_t power = 1;
  for (int i = 0; i < 255; ++i, power = gf_multiply(power, 2)) {
    SCOPED_TRACE("a^" + std::to_string(i));
    EXPECT_FALSE(seen[power]);
    seen[power] = true;
  }
  EXPECT_EQ(power, 1);
}

TEST(QrReedSolomon, GeneratorOfDegreeTwo) {
  // (x - 1)(x - a) = x^2 + 3x + 2.
  EXPECT_EQ(rs_generator(2), (Bytes{3, 2}));
}

TEST(QrReedSolomon, ErrorCorrectionOfDigitsAtVersionOneM) {
  const Bytes digits = complete_stream(stream_of("01234567"), 128);
  EXPECT_EQ(digits, (Bytes{0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11,
                           0xEC, 0x11, 0xEC, 0x11}));
  EXPECT_EQ(rs_remainder(digits, rs_generator(10)),
            (Bytes{0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}));
}

TEST(QrReedSolomon, ErrorCorrectionOfHelloWorldAtVersionOneM) {
  const Bytes hello = complete_stream(stream_of("HELLO WORLD"), 128);
  EXPECT_EQ(rs_remainder(hello, rs_generator(10)),
            (Bytes{196, 35, 39, 119, 235, 215, 231, 226, 93, 23}));
}

TEST(QrInterleave, ShortBlocksFirstThenErrorCorrectionByBlock) {
  // Version 10-M: four blocks of 43 data codewords, then one of 44; 26 EC codewords each.
  Bytes data(216);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const Bytes out = interleave_with_error_correction(data, 10);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(total_codewords(10)));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0, 43, 86, 129, 172, 1}));
  EXPECT_EQ(Bytes(out.begin() + 210, out.begin() + 216),
            (Bytes{42, 85, 128, 171, 214, 215}));  // only the long block has a 44th

  const auto generator = rs_generator(26);
  const Bytes first_ecc = rs_remainder(Bytes(data.begin(), data.begin() + 43), generator);
  const Bytes last_ecc = rs_remainder(Bytes(data.begin() + 172, data.end()), generator);
  EXPECT_EQ(out[216], first_ecc[0]);
  EXPECT_EQ(out[220], last_ecc[0]);
  EXPECT_EQ(out[221], first_ecc[1]);
  EXPECT_EQ(out.back(), last_ecc.back());
}

}  // namespace
}  // namespace yuntai::pairing::qr
