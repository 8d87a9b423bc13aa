/*
 * Case-insensitive matching and lower-casing pass each byte through AsciiLower, so only ASCII
 * letters change. The PString helpers copy the text into a std::string, edit the copy and assign
 * it back. ReplaceFirstf formats its replacement first and then hands it to ReplaceFirst.
 */
#include "content/TextHelpers.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/FormatBuffer.h"

using Vak::CodePage::AsciiLower;

// Every start position is tried and the longest partial run is kept. For text "abcab" and pattern
// "abd", the runs at positions 0 and 3 both stop at 2, so length is 2 and atStart is false.
void MatchLengthIgnoreCase(const char* text, const char* pattern, unsigned& length, bool& atStart) {
  length = 0;
  atStart = false;
  // A null text, a null pattern or an empty pattern leaves length 0 and atStart false.
  if (!text || !pattern || !*pattern) return;
  for (const char* start = text; *start; ++start) {
    unsigned n = 0;
    while (pattern[n] && start[n] && AsciiLower(start[n]) == AsciiLower(pattern[n])) ++n;
    if (n > length) length = n;
    if (!pattern[n]) {
      atStart = start == text;
      return;
    }
  }
}

bool CompareIgnoreCase(const char* pattern, const char* text, bool prefixOnly) {
  if (!pattern || !text) return false;
  for (; *pattern; ++pattern, ++text) {
    // The end-of-text check comes before the '?' test, so '?' never matches past the text's end.
    if (!*text) return false;
    if (*pattern != '?' && AsciiLower(*pattern) != AsciiLower(*text)) return false;
  }
  // Pattern "ab" against "abc" gives true only with prefixOnly; against "ab" it gives true either
  // way.
  return prefixOnly || !*text;
}

bool LowerCaseBuffer(char* bytes, unsigned length) {
  if (!bytes || length == 0) return false;
  for (unsigned i = 0; i < length; ++i) {
    if (!bytes[i]) return true;
    bytes[i] = AsciiLower(bytes[i]);
  }
  // Buffer "ABCD" with length 4 and no NUL becomes "abc" plus a NUL, and the result is false.
  bytes[length - 1] = '\0';
  return false;
}

void LowerCaseString(Vak::String& text) {
  std::string copy(text);
  for (char& c : copy) c = AsciiLower(c);
  text = copy.c_str();
}

void LowerCasePString(Vak::PString& text) {
  if (text.IsNull()) return;
  std::string copy(text.c_str(), text.Length());
  for (char& c : copy) c = AsciiLower(c);
  text = copy.c_str();
}

bool ReplaceFirst(const char* pattern, Vak::PString& text, const char* replacement) {
  if (!pattern || !*pattern || text.IsNull()) return false;
  std::string value(text.c_str(), text.Length());
  const std::size_t at = value.find(pattern);
  if (at == std::string::npos) return false;
  // A null replacement counts as empty, so the pattern is simply removed.
  value.replace(at, std::strlen(pattern), replacement ? replacement : "");
  text = value.c_str();
  return true;
}

bool ReplaceFirstf(Vak::PString& text, const char* pattern, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Vak::FormatBuffer replacement(format, args);
  va_end(args);
  return ReplaceFirst(pattern, text, replacement.Text());
}
