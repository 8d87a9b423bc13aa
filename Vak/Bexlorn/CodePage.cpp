/*
 * Converts text between a single-byte code page (Latin-1, except that 0x80..0x9F map through
 * kHigh) and UTF-8 or UTF-16, and compares strings ignoring case through the platform's byte case
 * folding. FromCodePoint is the only route back to bytes; Put, FromUtf16, Utf16ToAnsi, Utf8ToAnsi
 * and AppendLowerUtf8 all use it. DecodeUtf8 checks one sequence and moves the index only when it
 * succeeds; IsUtf8, Utf8ToAnsi and AppendLowerUtf8 step through text with it. The case comparisons
 * fold every byte with ToLower.
 */
#include "Vak/Bexlorn/CodePage.h"

#include <cstdint>
#include <cstring>

#include "platform/os/CaseFold.h"

namespace Vak::CodePage {

namespace {

// UTF-16 of the bytes 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// Code point to byte; false when the code page has no such character.
bool FromCodePoint(char32_t cp, unsigned char& out) {
  // These code points are their own byte value: U+00E9 gives 0xE9.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    out = static_cast<unsigned char>(cp);
    return true;
  }
  // The table is searched entry by entry: U+2122 matches at index 25 and gives 0x99, and U+0081
  // matches at index 1 and gives 0x81.
  for (unsigned i = 0; i < 32; ++i) {
    if (kHigh[i] == cp) {
      out = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

// Appends the byte for cp, or the replacement; false when neither.
bool Put(char32_t cp, std::string& out, char replacement) {
  unsigned char c;
  if (FromCodePoint(cp, c)) {
    out.push_back(static_cast<char>(c));
    return true;
  }
  // A replacement of 0 means there is none, so an unmappable character makes the whole conversion
  // fail.
  if (replacement == 0) return false;
  out.push_back(replacement);
  return true;
}

void EncodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+20AC takes the three-byte branch and comes out as E2 82 AC.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // The code page reaches no further than the BMP.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool DecodeUtf8(const unsigned char* text, std::size_t length, std::size_t& i, char32_t& cp) {
  // The caller must ensure i < length.
  const unsigned char lead = text[i];
  if (lead < 0x80) {
    cp = lead;
    ++i;
    return true;
  }
  unsigned extra;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, min = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, min = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, min = 0x10000, cp = lead & 0x07;
  } else {
    return false;  // continuation byte, C0/C1 (always overlong) or F5..FF
  }
  // There are too few bytes left for the continuation bytes, for example a two-byte lead in the
  // last position. On this and every other failure, i is left unchanged.
  if (length - i <= extra) return false;
  for (unsigned k = 1; k <= extra; ++k) {
    const unsigned char c = text[i + k];
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // This rejects overlong forms (E0 80 80 would give 0), values above U+10FFFF (F4 90 ..) and
  // encoded surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
}

unsigned char ToLower(unsigned char c) { return platform::FoldCase(c); }
unsigned char ToUpper(unsigned char c) { return platform::UpperCase(c); }

int CompareIgnoreCaseN(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = ToLower(static_cast<unsigned char>(a[i]));
    const unsigned char y = ToLower(static_cast<unsigned char>(b[i]));
    // The folded bytes compare as unsigned values, so 0xE9 sorts after 'z'.
    if (x != y) return x < y ? -1 : 1;
    // Equal zero bytes are a shared terminator, so nothing past it is read.
    if (x == 0) break;
  }
  return 0;
}

// With SIZE_MAX as the bound, only a terminator or a difference ends the comparison.
int CompareIgnoreCase(const char* a, const char* b) { return CompareIgnoreCaseN(a, b, SIZE_MAX); }

bool StartsWithIgnoreCase(const char* text, const char* prefix) {
  return CompareIgnoreCaseN(text, prefix, std::strlen(prefix)) == 0;
}

bool EndsWithIgnoreCase(const char* text, const char* tail) {
  const std::size_t n = std::strlen(text), m = std::strlen(tail);
  // Both lengths come from strlen, so only the last m bytes of text are compared.
  return n >= m && CompareIgnoreCase(text + n - m, tail) == 0;
}

bool AsciiEqualsIgnoreCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// For example, 0x80 gives U+20AC and 0x41 gives U+0041.
char16_t ToUtf16(unsigned char c) { return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : char16_t{c}; }

bool FromUtf16(char16_t u, unsigned char& out) { return FromCodePoint(u, out); }

std::u16string AnsiToUtf16(const char* text, std::size_t length) {
  std::u16string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) out.push_back(ToUtf16(static_cast<unsigned char>(text[i])));
  return out;
}

bool Utf16ToAnsi(const char16_t* text, std::size_t length, std::string& out, char replacement) {
  out.clear();
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t cp = text[i];
    // A surrogate pair is one character (never in the code page); an unpaired
    // surrogate is a character nothing can hold. Either takes one replacement.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 joins to 0x1F600. Such a code point is never in the code page, so
      // it becomes one replacement character rather than two.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (!Put(cp, out, replacement)) return false;
  }
  return true;
}

void AppendLowerUtf8(std::string& out, const char* text, std::size_t length, std::size_t& i) {
  const std::size_t start = i;
  char32_t cp;
  unsigned char c;
  if (!DecodeUtf8(reinterpret_cast<const unsigned char*>(text), length, i, cp)) {
    // An invalid byte is copied unchanged and skipped, so the caller's loop always moves forward.
    out.push_back(text[i++]);
    return;
  }
  if (FromCodePoint(cp, c)) {
    EncodeUtf8(ToUtf16(ToLower(c)), out);
  } else {
    // Characters outside the code page keep their original UTF-8 bytes without case folding.
    out.append(text + start, i - start);
  }
}

std::string AnsiToUtf8(const char* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  // Each byte becomes one to three UTF-8 bytes, so the reserve is only a lower bound.
  for (std::size_t i = 0; i < length; ++i) EncodeUtf8(ToUtf16(static_cast<unsigned char>(text[i])), out);
  return out;
}

bool IsUtf8(const char* text, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  char32_t cp;
  for (std::size_t i = 0; i < length;)
    if (!DecodeUtf8(bytes, length, i, cp)) return false;
  return true;
}

bool Utf8ToAnsi(const char* text, std::size_t length, std::string& out, char replacement) {
  out.clear();
  out.reserve(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length;) {
    char32_t cp;
    if (!DecodeUtf8(bytes, length, i, cp)) return false;
    if (!Put(cp, out, replacement)) return false;
  }
  return true;
}

}  // namespace Vak::CodePage
