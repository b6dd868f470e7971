/*
 * Builds the parts of a log line by appending to a string the caller owns; the only thing kept
 * between calls is one cached locale. A message is decoded one code point at a time, and each is
 * copied or escaped by its kind, while bytes that do not decode are escaped singly. A time stamp
 * first gets its UTC offset from the local zone and is then laid out from that offset alone.
 */
#include "service/log/log_line.h"

#include <locale.h>
#include <wctype.h>

#include <ctime>

namespace yuntai::service {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Fills the buffer from the last digit back, so 7 at width 2 gives "07". Digits beyond `width` are
// lost; `value` must not be negative and `width` must not exceed the buffer's 20.
void append_digits(std::string& out, long value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

void append_hex(std::string& out, char prefix, std::uint32_t value, int width) {
  out += '\\';
  out += prefix;
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xf];
}

// Both ends belong to the range.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Characters the C library's print class admits but a quoted message escapes: spaces
// other than the ASCII blank, format characters and the private-use planes.
constexpr CodePointRange kHiddenRanges[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},    {0x3000, 0x3000},   {0xE000, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool is_hidden(char32_t c) {
  for (const CodePointRange& r : kHiddenRanges) {
    // Stopping here relies on the table being in ascending order without overlaps; a range added
    // out of order could be missed.
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

// Made once, on first use, and kept for the life of the process. If the locale cannot be made this
// stays null, and is_printable then has every non-ASCII character escaped.
locale_t unicode_locale() {
  static const locale_t kUnicodeLocale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return kUnicodeLocale;
}

// Decodes one strict UTF-8 sequence (no overlongs, no surrogates, nothing above
// U+10FFFF). Returns its length, or 0 when the first byte starts no valid sequence.
std::size_t decode_utf8(std::string_view text, char32_t& code_point) {
  // Goes through unsigned char because a plain char may be signed, which would spoil the range
  // tests. `text` must not be empty.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) {
    // Bytes 80 to BF only continue a sequence, and C0 and C1 could only begin an overlong one, so
    // none of them is accepted as a lead.
    code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone does not rule out every overlong form: E0 80 80 decodes to 0, below the
  // minimum of 0x800 for three bytes.
  if (code_point < min || code_point > 0x10FFFF) return 0;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
  return length;
}

char named_escape(char32_t c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

// Whether a code point counts as printable in a quoted message: letters, marks,
// numbers, punctuation, symbols and the ASCII blank.
bool is_printable(char32_t c) noexcept {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (is_hidden(c)) return false;
  const locale_t locale = unicode_locale();
  return locale != locale_t{} && ::iswprint_l(static_cast<wint_t>(c), locale) != 0;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t length = decode_utf8(text, c);
    // Only one byte is dropped, so decoding picks up again at the very next one and a valid
    // character after a stray byte survives.
    if (length == 0) {
      append_hex(out, 'x', static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    // Must come before the printable test, which would let both characters through bare and end
    // the quoted text early.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (is_printable(c)) {
      out.append(text.data(), length);
    } else if (const char name = named_escape(c)) {
      out += '\\';
      out += name;
    } else if (c < 0x20 || c == 0x7F) {
      append_hex(out, 'x', c, 2);
    } else if (c <= 0xFFFF) {
      append_hex(out, 'u', c, 4);
    } else {
      append_hex(out, 'U', c, 8);
    }
    text.remove_prefix(length);
  }
  out += '"';
}

namespace detail {

void append_rfc3339(std::string& out, std::chrono::system_clock::time_point when,
                    long utc_offset_seconds) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
  // Rounds down rather than toward zero, so the fraction is never negative: a quarter second
  // before 1970 is second -1 plus 750000000 ns.
  const auto whole = floor<seconds>(since_epoch);
  long fraction = static_cast<long>((since_epoch - whole).count());

  // Moving the instant by the offset and splitting it as UTC yields the wall clock at that offset.
  const std::time_t shifted = static_cast<std::time_t>(whole.count()) + utc_offset_seconds;
  std::tm parts{};
  ::gmtime_r(&shifted, &parts);
  append_digits(out, parts.tm_year + 1900L, 4);
  out += '-';
  append_digits(out, parts.tm_mon + 1, 2);
  out += '-';
  append_digits(out, parts.tm_mday, 2);
  out += 'T';
  append_digits(out, parts.tm_hour, 2);
  out += ':';
  append_digits(out, parts.tm_min, 2);
  out += ':';
  append_digits(out, parts.tm_sec, 2);

  // Zero must be kept out, as the trimming loop would never end on it. Five milliseconds, 5000000
  // ns, loses six zeros and becomes 5 at width 3, hence ".005".
  if (fraction != 0) {
    int width = 9;
    while (fraction % 10 == 0) fraction /= 10, --width;
    out += '.';
    append_digits(out, fraction, width);
  }

  if (utc_offset_seconds == 0) {
    out += 'Z';
    return;
  }
  out += utc_offset_seconds < 0 ? '-' : '+';
  // The sign is already written, so the size alone is split: -12600 seconds is 210 minutes, giving
  // -03:30.
  const long minutes = (utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds) / 60;
  append_digits(out, minutes / 60, 2);
  out += ':';
  append_digits(out, minutes % 60, 2);
}

}  // namespace detail

void append_rfc3339_local(std::string& out, std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // Only the offset is taken from the local time; being the one in force at `when`, it follows
  // daylight saving.
  detail::append_rfc3339(out, when, local.tm_gmtoff);
}

void append_painted(std::string& out, std::string_view code, std::string_view text, bool on) {
  if (!on || code.empty()) {
    out += text;
    return;
  }
  out += "\x1b[";
  out += code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
}

}  // namespace yuntai::service
