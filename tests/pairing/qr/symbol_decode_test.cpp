// Whole symbols read back by an independent decoder (zbarimg), so that a fault in
// codewords, Reed–Solomon, interleaving, placement, masks or format bits shows.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pairing/qr/codewords.h"
#include "pairing/qr/mask.h"
#include "pairing/qr/segments.h"
#include "pairing/qr/symbol.h"

namespace yuntai::pairing {
namespace {

// Encodes texts as QR bitmaps, writes each one as an image, has zbarimg read it and compares the
// result with the original text. The first test goes through build_qr_bitmap; the second runs the
// encoding stages one by one, so that it can set the mask itself. Both pass through decode, which
// yields an empty string when nothing is read; no case uses an empty text, so that counts as a
// mismatch.
constexpr int kPixelsPerModule = 4;

bool zbarimg_available() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

// An 8-bit greyscale PGM, each module a square of kPixelsPerModule pixels.
void write_pgm(const QrBitmap& bitmap, const std::filesystem::path& path) {
  const int width = bitmap.side() * kPixelsPerModule;
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << width << ' ' << width << "\n255\n";
  // Integer division maps pixels 0 to 3 to module 0, 4 to 7 to module 1 and so on; a bitmap of
  // side 29 becomes 116 pixels wide.
  for (int py = 0; py < width; ++py)
    for (int px = 0; px < width; ++px)
      out.put(bitmap.dark(px / kPixelsPerModule, py / kPixelsPerModule) ? '\0' : '\xff');
}

// What zbarimg reads from the image, without the line feed it appends.
std::string decode(const QrBitmap& bitmap) {
  // The process ID keeps test processes running side by side apart. Within one process the name is
  // reused, so each image must be removed before the next.
  const auto path = std::filesystem::path(testing::TempDir()) /
                    ("qr_decode_" + std::to_string(getpid()) + ".pgm");
  write_pgm(bitmap, path);
  // The order of the -S options matters: all symbologies go off first, then QR alone comes back
  // on. --raw leaves out the symbology prefix, which would break the comparison.
  const std::string command =
      "zbarimg --raw -q -Sdisable -Sqrcode.enable '" + path.string() + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    // pclose waits for zbarimg to end, so the image is removed only after it has been read.
    pclose(pipe);
  }
  std::filesystem::remove(path);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class QrDecode : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!zbarimg_available())
      GTEST_SKIP() << "zbarimg not found (Debian package zbar-tools): decoding not checked";
  }
};

std::string repeat(std::string_view unit, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

TEST_F(QrDecode, BuiltSymbolsReadBackAsTheirText) {
  const struct Case {
    std::string label, text;
  } cases[] = {
      {"alphanumeric", "HELLO WORLD"},
      {"byte and numeric segments", "abc0123456789"},
      {"letters and digits in one alphanumeric segment", "ABC1234"},
      {"digits", "01234567"},
      {"fills version 1 exactly: no terminator, no pad", "3141592653589793238462643383279502"},
      {"binding ID of 1.2.3.4", "aHR0cDovLzEuMi4zLjQ6MTMyMy8="},
      {"binding ID of 123.123.123.123", "aHR0cDovLzEyMy4xMjMuMTIzLjEyMzoxMzIzLw=="},
      {"mixed segments",
       "http://" + repeat("0123456789", 5) + "/PATH/" + repeat("x", 30) + ":1323/"},
      {"version 7: version bits", repeat("The quick brown fox jumps over the lazy dog. ", 4)},
      {"version 14", repeat("0123456789", 40) + repeat("abcdefgh", 40)},
      {"group 2 counts", repeat("A1B2C3-", 200)},
      {"group 3, many blocks", repeat("z", 1200)},
      {"version 40, full", repeat("q", 2331)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<QrBitmap> bitmap = build_qr_bitmap(c.text);
    ASSERT_TRUE(bitmap) << bitmap.error().text;
    EXPECT_EQ(decode(*bitmap), c.text) << "side " << bitmap->side();
  }
}

// The chosen mask depends on the text; forcing each one shows that all eight
// patterns and their format bits agree with the decoder.
TEST_F(QrDecode, EveryMaskReadsBack) {
  const std::string texts[] = {"aHR0cDovLzEuMi4zLjQ6MTMyMy8=", repeat("Mask test 0123456789 ", 12)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Result<qr::EncodedStream> stream = qr::encode_stream(text);
    ASSERT_TRUE(stream);
    const int version = stream->version;
    const auto data = qr::complete_stream(std::move(stream->bits), qr::data_capacity_bits(version));
    // Masking comes after error correction, so one set of codewords serves all eight masks.
    const auto codewords = qr::interleave_with_error_correction(data, version);
    for (int mask = 0; mask <= 7; ++mask) {
      SCOPED_TRACE("version " + std::to_string(version) + ", mask " + std::to_string(mask));
      // build_masked_symbol returns the bare symbol; the light margin must be added before
      // decoding.
      const QrBitmap bitmap =
          detail::with_quiet_zone(qr::detail::build_masked_symbol(version, codewords, mask));
      EXPECT_EQ(decode(bitmap), text);
    }
  }
}

}  // namespace
}  // namespace yuntai::pairing
