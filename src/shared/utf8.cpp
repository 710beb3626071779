// UTF-8 text.
#include "shared/utf8.h"

size_t utf8_char_length(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upward would pass U+10FFFF, so these
  // lead bytes fall through to the 0 at the end.
  if (c >= 0xc2 && c <= 0xdf) n = 2;
  else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;  // overlong
    if (c == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads at i + 1 and beyond, which would otherwise run past the end of s.
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((at(i + k) & 0xc0) != 0x80) return 0;
  return n;
}

std::string utf8_prefix(const std::string& s, size_t max_bytes) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = utf8_char_length(s, i);
    // A length of 0 would leave i in place and the loop would not end.
    if (n == 0) n = 1;
    if (i + n > max_bytes) break;
    i += n;
  }
  return s.substr(0, i);
}
