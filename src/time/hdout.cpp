// Sexagesimal text fields of hours or degrees, with the rounding of the seconds carried through.
#include "time/hdout.h"

#include <cmath>
#include <cstring>
#include <string>

#include "shared/failure.h"
#include "shared/textfmt.h"

namespace {

// Half a unit of the last printed decimal of the seconds: 5 x 10^(-ndec-1), formed as
// 5 / 10^(ndec+1) for ndec >= -1.
double half_unit(int32_t ndec) {
  const int e = ndec + 1;
  double p = 1.0;
  for (int i = 0; i < (e < 0 ? -e : e); ++i) p = p * 10.0;
  return e >= 0 ? 5.0 * (1.0 / p) : 5.0 * p;
}

void put(char* out, int pos, const std::string& s) {  // pos from 1
  std::memcpy(out + pos - 1, s.data(), s.size());
}

}  // namespace

void dmsfix(int32_t ndec, char kind, int32_t& whole, int32_t& minutes, double& seconds) {
  const double half = half_unit(ndec);
  if (seconds >= 60.0 - half) {
    minutes = minutes + 1;
    seconds = 0.0;
  }
  if (minutes > 59) {
    minutes = minutes - 60;
    whole = whole + 1;
    if (kind == 'H' && whole == 24) whole = 0;
  }
  if (whole == 0 && minutes == 0 && seconds < half) seconds = 0.0;
}

void hdout(double value, int32_t ndec, char kind, char sep, char* out, int32_t n) {
  const bool hd = kind == 'H' || kind == 'D';
  // The layout needs ndec + 10 characters ('H', 'D') or ndec + 11; a negative ndec still needs
  // the two leading positions of the seconds, which are always filled.
  const int32_t need_dec = ndec < 0 ? 0 : ndec;
  if ((!hd && n <= need_dec + 10) || n <= need_dec + 9)
    stop_after_line(" ERROR -- OUT field too small", kExitFieldTooSmall);

  const bool neg = value < 0.0;
  const double x = std::fabs(value);
  if (!(x < 2147483647.0)) {  // not a number, or a whole part beyond any integer: all asterisks
    std::memset(out, ' ', static_cast<size_t>(n));
    const int count = (ndec >= 0 && ndec <= 6) ? (hd ? 9 : 10) + ndec : (hd ? 8 : 9);
    std::memset(out + 1, '*', static_cast<size_t>(count));
    return;
  }
  int32_t ih = static_cast<int32_t>(x);
  const double y = (x - ih) * 60.0;
  int32_t im = static_cast<int32_t>(y);
  double sec = (y - im) * 60.0;
  if (sec < 0.0) sec = 0.0;
  dmsfix(ndec, kind, ih, im, sec);

  std::memset(out, ' ', static_cast<size_t>(n));
  const bool zero = ih == 0 && im == 0 && sec == 0.0;
  const char sign = zero ? ' ' : (neg ? '-' : '+');
  int pos;  // first position of the minutes
  if (kind == 'H') {
    put(out, 2, fmt_im(ih, 2, 2));
    pos = 5;
  } else if (kind == 'D') {
    out[0] = sign;
    put(out, 2, fmt_im(ih, 2, 2));
    pos = 5;
  } else {
    out[0] = sign;
    put(out, 2, fmt_im(ih, 3, 3));
    pos = 6;
  }
  out[pos - 2] = sep;
  put(out, pos, fmt_im(im, 2, 2));
  out[pos + 1] = sep;
  const int spos = pos + 3;  // first position of the seconds
  // Seconds as F(ndec+3).ndec; with no decimals the field is two digits and the point.
  if (ndec >= 0 && ndec <= 6) put(out, spos, fmt_f(sec, ndec + 3, ndec));
  if (out[spos - 1] == ' ') out[spos - 1] = '0';
  if (out[spos] == ' ') out[spos] = '0';
}

std::string hdout(double value, int32_t ndec, char kind, char sep, int32_t n) {
  std::string out(static_cast<size_t>(n > 0 ? n : 0), ' ');
  hdout(value, ndec, kind, sep, out.data(), n);
  return out;
}
