// Julian dates and calendar dates, proleptic Gregorian calendar at every date. Integer arithmetic
// is 32-bit with division truncating toward zero; conversions of reals to integers truncate.
#include "time/calendar.h"

#include <cmath>

double julian(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, double second) {
  const int32_t a = -((7 * (year + (month + 9) / 12)) / 4);
  // (month - 9) / 7 is -1 for January and February and 0 for the other months.
  const int32_t b = -((3 * ((year + (month - 9) / 7) / 100 + 1)) / 4);
  const int32_t c = (275 * month) / 9;
  const double day_part = (367.0 * year + static_cast<double>(a + b + c + day)) + 1721028.5;
  const double time_part = ((hour + minute / 60.0) + second / 3600.0) / 24.0;
  return time_part + day_part;
}

void calen(double jd, int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute,
           double& second) {
  const int32_t g = static_cast<int32_t>(jd);
  const double f = jd - g;
  int32_t nday;    // integer JD of the noon within the calendar day
  double frac;     // time since midnight, days
  if (f >= 0.5) {
    nday = static_cast<int32_t>(jd + 1.0);
    frac = f - 0.5;
  } else {
    nday = g;
    frac = f + 0.5;
  }
  const int32_t a = static_cast<int32_t>((nday - 4479.5) / 36524.25);
  const int32_t b = static_cast<int32_t>(0.75 * a + 0.5) - 37;  // to a leap day every fourth year
  const double n = static_cast<double>(nday + b);
  year = static_cast<int32_t>(n / 365.25) - 4712;
  const int32_t t = static_cast<int32_t>(std::fmod(n - 59.25, 365.25));  // day from 1 March
  month = ((static_cast<int32_t>((t + 0.5) / 30.6) + 2) % 12) + 1;
  day = static_cast<int32_t>(std::fmod(t + 0.5, 30.6)) + 1;
  dhm8e(frac, hour, minute, second);
}

void dhm8e(double frac, int32_t& hour, int32_t& minute, double& second) {
  double x = 24.0 * frac;
  x = x + 1.0e-12;
  hour = static_cast<int32_t>(x);
  double y = 60.0 * (x - hour);
  y = y + 1.0e-12;
  minute = static_cast<int32_t>(y);
  second = 60.0 * (y - minute);
}
