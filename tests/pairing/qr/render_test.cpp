// The half-block terminal rendering of a bitmap.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/qr/render.h"
#include "pairing/qr/symbol.h"

namespace yuntai::pairing {
namespace {

// Light modules are drawn with these blocks and dark ones left blank. Each character takes three
// bytes in UTF-8, which matters wherever sizes are counted.
const std::string kFull = "\u2588", kUpper = "\u2580", kLower = "\u2584";

// A bitmap from rows of '1' (dark) and '0' (light).
QrBitmap bitmap_of(const std::vector<std::string>& rows) {
  std::vector<std::uint8_t> dark;
  for (const std::string& row : rows)
    for (const char c : row) dark.push_back(c == '1' ? 1 : 0);
  // The number of rows is used as the side, so each row must have that same length.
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
  // Text after the last line feed would not be in `lines`; this check catches it.
  EXPECT_EQ(start, block.size()) << "the block ends in a line feed";
  return lines;
}

TEST(QrRender, FourCharactersForTheFourPairsAndAnUnpairedLastRow) {
  // Column by column, the first two rows pair up as 0/0, 1/0, 0/1, 1/1 and 0/0. The fifth row has
  // no partner: its light modules become upper halves, with nothing drawn below.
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
    SCOPED_TRACE(id);
    const Result<QrBitmap> bitmap = build_qr_bitmap(id);
    ASSERT_TRUE(bitmap) << bitmap.error().text;
    // Version 3 has 29 modules a side, plus a margin of 4 on either side.
    ASSERT_EQ(bitmap->side(), 37);
    const std::string block = render_qr_block(*bitmap);
    const auto lines = lines_of(block);
    // 37 rows make 18 pairs and one single row.
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], repeat(kFull, 37));
    EXPECT_EQ(lines[1], repeat(kFull, 37));
    // The last margin row is the unpaired one, so only its upper half is drawn.
    EXPECT_EQ(lines[18], repeat(kUpper, 37));
    for (std::size_t i = 2; i < 18; ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      // 12 bytes are four full blocks, the width of the margin.
      EXPECT_EQ(lines[i].substr(0, 12), repeat(kFull, 4));
      EXPECT_EQ(lines[i].substr(lines[i].size() - 12), repeat(kFull, 4));
    }
    // Nothing but the four characters and line feeds: no escapes, no carriage returns.
    std::string rest = block;
    for (const std::string& allowed : {kFull, kUpper, kLower, std::string(" "), std::string("\n")})
      for (std::size_t at; (at = rest.find(allowed)) != std::string::npos;)
        rest.erase(at, allowed.size());
    // Whatever is left after erasing the allowed characters would be an unexpected byte.
    EXPECT_TRUE(rest.empty());
  }
}

TEST(QrRender, HelloWorldBlockHasFifteenLines) {
  const Result<QrBitmap> hello = build_qr_bitmap("HELLO WORLD");
  ASSERT_TRUE(hello);
  // 21 modules plus the margins make 29 rows: 14 pairs and one single row.
  EXPECT_EQ(lines_of(render_qr_block(*hello)).size(), 15u);
}

}  // namespace
}  // namespace yuntai::pairing
