/*
 * Checks, repairs and escapes text that may not be well-formed UTF-8. A single classifier measures
 * the character or broken part at a position, and each public function walks the text by that
 * length, differing only in what it does with the piece. Since the length is at least 1 in size,
 * every walk ends.
 */
#include "shared/textsafe.h"

#include <cstdio>

namespace {

// The length of the well-formed UTF-8 character at s[i], or the length (at least 1) of the
// maximal ill-formed part to replace there, negated.
int char_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int n;
  // The narrowed ranges also refuse overlong forms, such as E0 80 80.
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) n = 3, hi = 0x9F;  // no surrogates
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;  // nothing above U+10FFFF
  else return -1;                        // a continuation byte, C0, C1 or F5..FF
  for (int k = 1; k < n; ++k) {
    if (i + k >= s.size()) return -k;
    unsigned char d = b(i + k);
    // Only the bytes before the offending one are given up. In E2 82 41 the third byte fails, so
    // -2 is returned and 41 is read next as "A".
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return -k;
  }
  return n;
}

constexpr const char* kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    int n = char_at(s, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string utf8_repaired(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int n = char_at(s, i);
    if (n < 0) {
      out += kReplacement;
      i += static_cast<size_t>(-n);
    } else {
      out.append(s.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    }
  }
  return out;
}

// For Script, the characters <, > and & are escaped so that text such as "</script>" cannot end
// the surrounding element. The result still parses to the same string.
std::string json_string(std::string_view s, JsonIn where) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  auto hex4 = [&](unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    int n = char_at(s, i);
    if (n < 0) {
      out += kReplacement;
      i += static_cast<size_t>(-n);
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1) {
      if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
      else if (c < 0x20) hex4(c);
      else if (where == JsonIn::Script && (c == '<' || c == '>' || c == '&')) hex4(c);
      else out += static_cast<char>(c);
    } else if (where == JsonIn::Script && n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // These two separators are legal in JSON but counted as line ends inside older JavaScript
      // string literals.
      hex4(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
    } else {
      out.append(s.substr(i, static_cast<size_t>(n)));
    }
    i += static_cast<size_t>(n);
  }
  return out + "\"";
}

// Broken bytes are shown one by one instead of being replaced: a lone E2 82 prints as \xE2\x82. A
// backslash in the text passes unchanged, so the result is for display and cannot be decoded back
// reliably.
std::string printable(std::string_view s, bool keep_newlines) {
  std::string out;
  out.reserve(s.size());
  auto hex2 = [&](unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", v);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    int n = char_at(s, i);
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n < 0) {
      for (int k = 0; k < -n; ++k) hex2(static_cast<unsigned char>(s[i + static_cast<size_t>(k)]));
      i += static_cast<size_t>(-n);
      continue;
    }
    if (n == 1) {
      // Tabs and carriage returns are escaped even when newlines are kept.
      if ((c < 0x20 && !(keep_newlines && c == '\n')) || c == 0x7F) hex2(c);
      else out += static_cast<char>(c);
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // C1 controls U+0080..U+009F (CSI among them): shown by their code point
      hex2(static_cast<unsigned char>(s[i + 1]));
    } else {
      out.append(s.substr(i, static_cast<size_t>(n)));
    }
    i += static_cast<size_t>(n);
  }
  return out;
}
