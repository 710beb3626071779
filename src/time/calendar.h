// Julian dates and the calendar (proleptic Gregorian at every date).
#pragma once
#include <cstdint>

// Days before the first of each month in a common year, months 1 to 12 at indexes 0 to 11.
inline constexpr int32_t icumd[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The Julian dates of the years 1 to 9999 (0 h of 1 January of the year 1, of the year 10000): the
// range over which julian and calen are exact. Times read from files are checked against it.
inline constexpr double min_calendar_jd = 1721425.5;
inline constexpr double max_calendar_jd = 5373484.5;

// Julian date of a calendar instant.
//   year, month, day, hour, minute: calendar fields; values past their usual range carry over
//     (day 32 of January is 1 February, hour 25 is 1 h of the next day)
//   second: seconds of the minute
// Returns the Julian date; 0 h of a day gives n + 0.5. Exact for the years 1 to 9999.
double julian(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, double second);

// Calendar instant of a Julian date: year, month (1-12), day, hour, minute, seconds (0 to < 60).
void calen(double jd, int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute,
           double& second);

// Hours, minutes and seconds of a fraction of a day in [0, 1). A fraction a rounding error below a
// whole hour or minute counts as that whole hour or minute (offsets of 1e-12).
void dhm8e(double frac, int32_t& hour, int32_t& minute, double& second);
