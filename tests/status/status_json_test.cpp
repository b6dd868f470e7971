/*
 * Checks the JSON document that encode_status writes for a Status, down to the digits of each
 * double. The encoded helper expects success and returns the text, which the tests compare whole
 * or in part. Values that JSON cannot express must come back as an error that names them. One test
 * passes the same string to several calls to show that its storage is kept, and the last drives
 * write_json_double directly.
 */
#include "status/status_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace yuntai::status {
namespace {

using detail::kJsonDoubleMaxBytes;
using detail::write_json_double;

constexpr std::uint64_t kGiB = 1ull << 30;

// A record with distinct values in nearly all fields, so that swapped members would show in the
// text. The tests that need a variant change their own copy.
Status worked_example() {
  Status s;
  s.Cpu = 12.5;
  s.Mem = {2 * kGiB, 8 * kGiB};
  s.Swap = {0, 2 * kGiB};
  s.Disk = {20480, 61440};
  s.Uptime = 864000;
  s.Loads = {{0.08, 0.03, 0.01}};
  s.NetIO = {20480, 102400};
  // Sent and received bytes, then the same amounts in MiB: 5 GiB is 5 * 1024 = 5120.
  s.NetTraffic = {5 * kGiB, 10 * kGiB, 5120, 10240};
  return s;
}

std::string encoded(const Status& s) {
  std::string out;
  const auto encoded = encode_status(s, out);
  // The message is evaluated only when the check fails, so error() is not called on a success.
  EXPECT_TRUE(encoded.ok()) << encoded.error().text;
  return out;
}

TEST(EncodeStatus, WorkedExample) {
  EXPECT_EQ(
      encoded(worked_example()),
      R"({"cpu":12.5,"mem":{"current":2147483648,"total":8589934592},"swap":{"current":0,"total":2147483648},"disk":{"current":20480,"total":61440},"uptime":864000,"loads":[0.08,0.03,0.01],"tcpCount":0,"udpCount":0,"netIO":{"up":20480,"down":102400},"netTraffic":{"sent":5368709120,"recv":10737418240,"sentM":5120,"recvM":10240}})");
}

TEST(EncodeStatus, FirstRequestWithoutLoads) {
  Status s = worked_example();
  // Missing loads are written as null, which a reader can tell from three loads of 0.
  s.Loads.reset();
  s.NetIO = {};
  EXPECT_EQ(
      encoded(s),
      R"({"cpu":12.5,"mem":{"current":2147483648,"total":8589934592},"swap":{"current":0,"total":2147483648},"disk":{"current":20480,"total":61440},"uptime":864000,"loads":null,"tcpCount":0,"udpCount":0,"netIO":{"up":0,"down":0},"netTraffic":{"sent":5368709120,"recv":10737418240,"sentM":5120,"recvM":10240}})");
}

TEST(EncodeStatus, EveryMetricFailed) {
  Status s;
  s.T = std::chrono::steady_clock::now();  // never part of the document
  EXPECT_EQ(
      encoded(s),
      R"({"cpu":0,"mem":{"current":0,"total":0},"swap":{"current":0,"total":0},"disk":{"current":0,"total":0},"uptime":0,"loads":null,"tcpCount":0,"udpCount":0,"netIO":{"up":0,"down":0},"netTraffic":{"sent":0,"recv":0,"sentM":0,"recvM":0}})");
}

TEST(EncodeStatus, LargestUnsignedInFull) {
  Status s;
  s.Cpu = 100;
  // A double cannot hold this value exactly: by way of one it would come out as
  // 18446744073709552000, as the last row of the number table below shows.
  s.Mem.Total = UINT64_MAX;
  s.NetTraffic.Recv = UINT64_MAX;
  const std::string doc = encoded(s);
  EXPECT_TRUE(doc.starts_with(R"({"cpu":100,"mem":{"current":0,"total":18446744073709551615},)"))
      << doc;
  EXPECT_NE(doc.find(R"("recv":18446744073709551615,)"), std::string::npos);
  EXPECT_EQ(doc.back(), '}');
}

TEST(EncodeStatus, NanAndInfinityCannotBeWritten) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double cpu;
    std::optional<std::array<double, 3>> loads;
    const char* error;
  };
  // JSON has no form for NaN or infinity. One such load among good ones is enough to fail the
  // whole document, whichever place it has.
  const Case cases[] = {
      {nan, std::nullopt, "json: unsupported value: NaN"},
      {inf, std::nullopt, "json: unsupported value: +Inf"},
      {-inf, std::nullopt, "json: unsupported value: -Inf"},
      {1, std::array{0.5, nan, 0.5}, "json: unsupported value: NaN"},
      {1, std::array{0.5, 0.5, -inf}, "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Status s;
    s.Cpu = c.cpu;
    s.Loads = c.loads;
    std::string out;
    const auto encoded = encode_status(s, out);
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().text, c.error);
  }
}

TEST(EncodeStatus, ReusesTheCallersBuffer) {
  std::string out;
  ASSERT_TRUE(encode_status(worked_example(), out).ok());
  // The first document is the longest of the three, so its storage has room for the other two. An
  // unchanged address and capacity show that the later calls worked in place.
  const char* buffer = out.data();
  const std::size_t capacity = out.capacity();
  ASSERT_TRUE(encode_status(Status{}, out).ok());
  ASSERT_TRUE(encode_status(worked_example(), out).ok());
  EXPECT_EQ(out.data(), buffer);
  EXPECT_EQ(out.capacity(), capacity);
}

TEST(WriteJsonDouble, ShortestDigitsInPlainOrExponentForm) {
  // Plain digits are used from 1e-6 up to just below 1e21, and the nextafter rows sit one step
  // outside the lower edge and one step inside the upper. Small exponents are not padded, so 1e-7
  // and not 1e-07, and large ones carry a plus sign. The digits are the fewest that read back as
  // the same double, with zeros filling up large plain numbers.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {100, "100"},
      {12.5, "12.5"},
      {-12.5, "-12.5"},
      {0.08, "0.08"},
      {0.1 + 0.2, "0.30000000000000004"},
      {44.44444444444444, "44.44444444444444"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {std::nextafter(1e-6, 0.0), "9.999999999999997e-7"},
      {0.0000001, "1e-7"},
      {5e-7, "5e-7"},
      {-5e-7, "-5e-7"},
      {1e-9, "1e-9"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {2.5e21, "2.5e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {18446744073709551615.0, "18446744073709552000"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    char out[kJsonDoubleMaxBytes];
    // write_json_double returns the number of characters written, and that length bounds the
    // string.
    EXPECT_EQ(std::string(out, write_json_double(value, out)), text);
  }
}

}  // namespace
}  // namespace yuntai::status
