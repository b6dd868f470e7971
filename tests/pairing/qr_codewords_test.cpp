// Version tables, stream completion, GF(256), Reed–Solomon and block interleaving.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "pairing/qr_codewords.h"
#include "pairing/qr_reed_solomon.h"
#include "pairing/qr_segments.h"
#include "pairing/qr_version_choice.h"
#include "pairing/qr_version_table.h"

namespace yuntai::pairing::qr {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(QrVersionTable, DataCodewordsAtLevelM) {
  // The standard's table of error-correction characteristics, level M.
  constexpr std::array<int, 40> kExpected = {
      16,   28,   44,   64,   86,   108,  124,  154,  182,  216,  254,  290,  334,  365,
      415,  453,  507,  563,  627,  669,  714,  782,  860,  914,  1000, 1062, 1128, 1193,
      1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};
  for (int v = 1; v <= 40; ++v) EXPECT_EQ(data_codewords(v), kExpected[v - 1]) << "version " << v;
  EXPECT_EQ(data_capacity_bits(1), 128u);
  EXPECT_EQ(data_capacity_bits(3), 352u);
  EXPECT_EQ(data_capacity_bits(40), 18672u);
}

TEST(QrVersionTable, RemainderBitsAndAlignmentCentres) {
  const std::pair<int, int> remainders[] = {{1, 0},  {2, 7},  {6, 7},  {7, 0},  {13, 0},
                                            {14, 3}, {20, 3}, {21, 4}, {27, 4}, {28, 3},
                                            {34, 3}, {35, 0}, {40, 0}};
  for (const auto& [v, bits] : remainders) EXPECT_EQ(remainder_bits(v), bits) << "version " << v;

  EXPECT_TRUE(alignment_centres(1).empty());
  EXPECT_EQ(alignment_centres(2), (std::vector<int>{6, 18}));
  EXPECT_EQ(alignment_centres(7), (std::vector<int>{6, 22, 38}));
  EXPECT_EQ(alignment_centres(14), (std::vector<int>{6, 26, 46, 66}));
  EXPECT_EQ(alignment_centres(22), (std::vector<int>{6, 26, 50, 74, 98}));
  EXPECT_EQ(alignment_centres(32), (std::vector<int>{6, 34, 60, 86, 112, 138}));
  EXPECT_EQ(alignment_centres(36), (std::vector<int>{6, 24, 50, 76, 102, 128, 154}));
  EXPECT_EQ(alignment_centres(40), (std::vector<int>{6, 30, 58, 86, 114, 142, 170}));
}

BitBuffer stream_of(const std::string& text) {
  BitBuffer bits;
  write_segments(text, *segment_text(text, 1), 1, bits);
  return bits;
}

TEST(QrCompletion, TerminatorZeroBitsAndPadCodewords) {
  // 74 bits: 4-bit terminator, 2 zero bits, then 0xEC and 0x11 in turn.
  EXPECT_EQ(complete_stream(stream_of("HELLO WORLD"), 128),
            (Bytes{0x20, 0x5B, 0x0B, 0x78, 0xD1, 0x72, 0xDC, 0x4D, 0x43, 0x40, 0xEC, 0x11, 0xEC,
                   0x11, 0xEC, 0x11}));

  // 34 digits fill version 1 exactly: nothing is added.
  const BitBuffer full = stream_of(std::string(34, '9'));
  ASSERT_EQ(full.size(), 128u);
  EXPECT_EQ(complete_stream(full, 128), full.bytes());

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
  EXPECT_EQ(gf_multiply(0x02, 0x80), 0x1D);  // a^8, reduced by 0x11D
  EXPECT_EQ(gf_multiply(0x80, 0x80), 0x13);  // a^14
  EXPECT_EQ(gf_multiply(0x8E, 0x02), 0x01);  // a^254 * a = a^255 = 1
  EXPECT_EQ(gf_multiply(0x57, 0x00), 0x00);
  EXPECT_EQ(gf_multiply(0x57, 0x01), 0x57);
  // The powers of a run through all 255 non-zero elements before returning to 1.
  std::array<bool, 256> seen{};
  std::uint8_t power = 1;
  for (int i = 0; i < 255; ++i, power = gf_multiply(power, 2)) {
    EXPECT_FALSE(seen[power]) << "a^" << i;
    seen[power] = true;
  }
  EXPECT_EQ(power, 1);
}

TEST(QrReedSolomon, KnownErrorCorrectionCodewords) {
  // Version 1-M of "01234567" and of "HELLO WORLD", ten codewords each.
  const Bytes digits = complete_stream(stream_of("01234567"), 128);
  EXPECT_EQ(digits, (Bytes{0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11,
                           0xEC, 0x11, 0xEC, 0x11}));
  EXPECT_EQ(rs_remainder(digits, rs_generator(10)),
            (Bytes{0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}));
  const Bytes hello = complete_stream(stream_of("HELLO WORLD"), 128);
  EXPECT_EQ(rs_remainder(hello, rs_generator(10)),
            (Bytes{196, 35, 39, 119, 235, 215, 231, 226, 93, 23}));
  // The generator of degree 2 is (x - 1)(x - a) = x^2 + 3x + 2.
  EXPECT_EQ(rs_generator(2), (Bytes{3, 2}));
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
