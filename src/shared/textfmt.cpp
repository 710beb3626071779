/*
 * Edits numbers and text into fixed-width fields and reads numbers back. The number formatters
 * build their digits first, then hand them to one helper that pads on the left or fills the field
 * with asterisks. Exact or quick conversions are tried first, and the C library takes the values
 * they decline.
 */
#include "shared/textfmt.h"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <string>

namespace {
std::string stars(int w) { return std::string(static_cast<size_t>(w > 0 ? w : 0), '*'); }
std::string right(const std::string& s, int w) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}
}  // namespace

std::string fmt_i(int64_t value, int w) { return right(std::to_string(value), w); }

std::string fmt_im(int64_t value, int w, int m) {
  if (m == 0 && value == 0) return std::string(static_cast<size_t>(w), ' ');
  // Subtracting as unsigned also gives the magnitude of INT64_MIN, whose signed negation would
  // overflow.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  // Zeros go in before the sign, so -7 with m = 3 becomes -007.
  if (static_cast<int>(digits.size()) < m) digits.insert(0, static_cast<size_t>(m) - digits.size(), '0');
  if (value < 0) digits.insert(0, 1, '-');
  return right(digits, w);
}

bool fixed_text(double v, int prec, std::string& out) {
  if (prec < 0 || prec > 18) return false;
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0x7ff) return false;  // not finite
  const uint64_t m = biased == 0 ? (bits & ((uint64_t{1} << 52) - 1)) : ((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52));
  // 1075 is the exponent bias 1023 plus the 52 fraction bits; subnormals use the exponent of
  // biased 1.
  const int e = (biased == 0 ? 1 : biased) - 1075;
  unsigned __int128 p10 = 1;
  for (int k = 0; k < prec; ++k) p10 *= 10;
  unsigned __int128 n;
  if (e >= 0) {
    // With m below 2^53 and p10 below 2^60, a shift of at most 10 keeps the product below 2^123.
    if (e > 10) return false;
    n = (static_cast<unsigned __int128>(m) << e) * p10;
  } else {
    const int sh = -e;
    if (sh > 123) return false;
    const unsigned __int128 q = static_cast<unsigned __int128>(m) * p10;  // below 2^113
    n = q >> sh;
    // 0.125 at two decimals gives 12.5: the remainder equals half and 12 is even, so it stays
    // 0.12, while 0.375 goes up to 0.38.
    const unsigned __int128 r = q - (n << sh), half = static_cast<unsigned __int128>(1) << (sh - 1);
    if (r > half || (r == half && (n & 1) != 0)) ++n;
  }
  char digits[48];
  int len = 0;
  while (n > UINT64_MAX) {  // the digits beyond 64 bits (rare: values of 10^19 and more in units of the last place)
    digits[len++] = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  }
  // The digit is stored before the test, so zero still yields one.
  for (uint64_t w = static_cast<uint64_t>(n);;) {
    digits[len++] = static_cast<char>('0' + static_cast<int>(w % 10));
    w /= 10;
    if (w == 0) break;
  }
  while (len < prec + 1) digits[len++] = '0';
  char text[52];
  size_t at = 0;
  if (bits >> 63) text[at++] = '-';
  // Digits were stored lowest first; n = 5 with prec 2 was padded to three digits and comes out as
  // 0.05.
  for (int k = len - 1; k >= 0; --k) {
    text[at++] = digits[k];
    if (k == prec && prec > 0) text[at++] = '.';
  }
  out.assign(text, at);
  return true;
}


double read_number(const std::string& s, size_t* used) {
  const char* b = s.c_str();
  const char* e = b + s.size();
  double v = 0.0;
  const auto r = std::from_chars(b, e, v);
  // Leading blanks, a plus sign or trailing text fail this test and go to strtod.
  if (r.ec == std::errc() && r.ptr == e && std::isfinite(v)) {
    if (used) *used = s.size();
    return v;
  }
  char* end = nullptr;
  v = std::strtod(b, &end);
  if (used) *used = static_cast<size_t>(end - b);
  return v;
}

std::string fmt_f(double value, int w, int d) {
  if (std::isnan(value)) return right("NaN", w);
  if (std::isinf(value)) {
    std::string s = value < 0 ? "-Infinity" : "Infinity";
    if (static_cast<int>(s.size()) > w) s = value < 0 ? "-Inf" : "Inf";
    return right(s, w);
  }
  // "%#.<d>f": the point is kept when there are no decimals (F3.0 of 3 is "3.")
  std::string s;
  if (fixed_text(value, d, s)) {
    if (d == 0) s += '.';
  } else {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%#.*f", d, value);
    // Text too long for buf becomes 600 nines, which overflow any narrower field into asterisks.
    s = (n > 0 && n < static_cast<int>(sizeof buf)) ? std::string(buf, static_cast<size_t>(n)) : std::string(600, '9');
  }
  if (static_cast<int>(s.size()) > w) {
    // An optional leading zero goes first: "0.5" may print as ".5".
    if (s.rfind("0.", 0) == 0) s.erase(0, 1);
    else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  }
  return right(s, w);
}

std::string fmt_a(std::string_view text, int w) {
  if (static_cast<int>(text.size()) >= w) return std::string(text.substr(0, static_cast<size_t>(w)));
  return std::string(static_cast<size_t>(w) - text.size(), ' ') + std::string(text);
}
