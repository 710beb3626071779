// One event of a window, made by the refinement, reordered and thinned by the sort and
// de-duplication, read by the report; held in memory only.
#pragma once

struct RefinedEvent {
  double jds = 0.0;                       // Julian date of the closest approach
  double dis = 0.0;                       // separation, arcsec
  char catcode[4] = {' ', ' ', ' ', ' '};  // "GA  " or "HP  "
  char strname[13] = {};
  double rastr = 0.0;                     // star right ascension, radians, not reduced
  double decstr = 0.0;                    // star declination, radians
  double selm = 0.0;                      // solar elongation, degrees
  float vmag = 0.0f;
  char magtype = ' ';
  char dcode = ' ';                       // 'N' or 'S'
  double angmin = 0.0;                    // position angle, degrees
  char avflg = ' ';
};
