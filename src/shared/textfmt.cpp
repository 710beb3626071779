/*
 * Turns values into fixed-width columns: each number becomes a digit string first, then a shared
 * helper pads it on the left or replaces it with asterisks.
 */
#include "shared/textfmt.h"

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
  // With m of 0, a zero prints as blanks.
  if (m == 0 && value == 0) return std::string(static_cast<size_t>(w), ' ');
  // Negating as unsigned also handles the smallest int64_t, whose magnitude has no signed
  // equivalent.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (static_cast<int>(digits.size()) < m) digits.insert(0, static_cast<size_t>(m) - digits.size(), '0');
  // The sign follows the zero padding, so -7 with w 5 and m 3 gives " -007".
  if (value < 0) digits.insert(0, 1, '-');
  return right(digits, w);
}

std::string fmt_f(double value, int w, int d) {
  if (std::isnan(value)) return right("NaN", w);
  if (std::isinf(value)) {
    std::string s = value < 0 ? "-Infinity" : "Infinity";
    if (static_cast<int>(s.size()) > w) s = value < 0 ? "-Inf" : "Inf";
    return right(s, w);
  }
  char buf[512];
  // "%#" keeps the point when there are no decimals: F3.0 of 3 is "3.".
  int n = std::snprintf(buf, sizeof buf, "%#.*f", d, value);
  // A result that does not fit the buffer becomes 600 nines, which overflow any narrower field
  // into asterisks.
  std::string s = (n > 0 && n < static_cast<int>(sizeof buf)) ? std::string(buf, static_cast<size_t>(n)) : std::string(600, '9');
  // For example, -0.25 with two decimals in 4 columns becomes "-.25".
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
