// The half-block terminal rendering of a bitmap.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/base64.h"
#include "pairing/qr_render.h"
#include "pairing/qr_symbol.h"

namespace yuntai::pairing {
namespace {

const std::string kFull = "\u2588", kUpper = "\u2580", kLower = "\u2584";

// A bitmap from rows of '1' (dark) and '0' (light).
QrBitmap bitmap_of(const std::vector<std::string>& rows) {
  std::vector<std::uint8_t> dark;
  for (const std::string& row : rows)
    for (const char c : row) dark.push_back(c == '1' ? 1 : 0);
  return QrBitmap(static_cast<int>(rows.size()), dark);
}

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

std::vector<std::string> lines_of(const std::string& block) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = block.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(block.substr(start, end - start));
  EXPECT_EQ(start, block.size()) << "the block ends in a line feed";
  return lines;
}

TEST(QrRender, FourCharactersForTheFourPairsAndAnUnpairedLastRow) {
  const QrBitmap bitmap = bitmap_of({"01010", "00110", "00000", "00000", "10100"});
  EXPECT_EQ(render_qr_block(bitmap),
            kFull + kLower + kUpper + " " + kFull +
                "\n" +                     // light/light, dark/light, light/dark, dark/dark
                repeat(kFull, 5) + "\n" +  //
                " " + kUpper + " " + kUpper + kUpper + "\n");
}

// Any dotted IPv4 address gives a binding ID of 28 to 40 characters: version 3.
TEST(QrRender, BindingIdBlockShape) {
  for (const std::string id :
       {"aHR0cDovLzEuMi4zLjQ6MTMyMy8=", "aHR0cDovLzEyMy4xMjMuMTIzLjEyMzoxMzIzLw=="}) {
    const QrBuild build = build_qr_bitmap(id);
    ASSERT_TRUE(build.ok) << build.error;
    ASSERT_EQ(build.bitmap.side(), 37);
    const std::string block = render_qr_block(build.bitmap);
    const auto lines = lines_of(block);
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], repeat(kFull, 37));
    EXPECT_EQ(lines[1], repeat(kFull, 37));
    EXPECT_EQ(lines[18], repeat(kUpper, 37));
    for (std::size_t i = 2; i < 18; ++i) {
      EXPECT_EQ(lines[i].substr(0, 12), repeat(kFull, 4)) << "line " << i;
      EXPECT_EQ(lines[i].substr(lines[i].size() - 12), repeat(kFull, 4)) << "line " << i;
    }
    // Nothing but the four characters and line feeds: no escapes, no carriage returns.
    std::string rest = block;
    for (const std::string& allowed : {kFull, kUpper, kLower, std::string(" "), std::string("\n")})
      for (std::size_t at; (at = rest.find(allowed)) != std::string::npos;)
        rest.erase(at, allowed.size());
    EXPECT_TRUE(rest.empty());
  }
}

TEST(QrRender, SymbolSizesAndBuildErrors) {
  const QrBuild hello = build_qr_bitmap("HELLO WORLD");
  ASSERT_TRUE(hello.ok);
  EXPECT_EQ(hello.bitmap.side(), 29);
  EXPECT_EQ(lines_of(render_qr_block(hello.bitmap)).size(), 15u);
  EXPECT_EQ(build_qr_bitmap(std::string(2331, 'a')).bitmap.side(), 185);

  EXPECT_EQ(build_qr_bitmap("").error, "no data to encode");
  EXPECT_EQ(build_qr_bitmap(std::string(2332, 'a')).error, "content too long to encode");
  EXPECT_EQ(build_qr_bitmap(std::string(70000, 'a')).error, "length too long to be represented");
  EXPECT_FALSE(build_qr_bitmap(std::string(2332, 'a')).ok);
}

// The binding ID of an address text of up to 1,733 bytes fits a symbol whatever the
// bytes are (as one byte segment it fills version 40 to 18,644 bits); one more may not.
TEST(QrBindingId, AddressTextsUpTo1733BytesFit) {
  const auto binding_id = [](const std::string& address) {
    return base64_encode("http://" + address + ":1323/");
  };
  std::string random(1733, '\0');
  unsigned seed = 12345;
  for (char& c : random) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  for (const std::string& address :
       {std::string(1733, 'x'), std::string(1733, '\xff'), std::string(1733, '9'), random}) {
    const QrBuild build = build_qr_bitmap(binding_id(address));
    EXPECT_TRUE(build.ok) << build.error;
  }
  EXPECT_EQ(build_qr_bitmap(binding_id(std::string(1734, 'x'))).error,
            "content too long to encode");
}

}  // namespace
}  // namespace yuntai::pairing
