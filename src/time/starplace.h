// Place of a catalog star at an instant, seen from the Earth's centre.
#pragma once
#include <cstdint>

class JplReader;
class TimeScales;

// Moves a catalog place by its proper motion from its epoch to the instant jd (UT) and adds the
// annual parallax for the Earth's barycentric position at that instant.
//   epoch: catalog epoch, years; ra0: hours; dec0: degrees; plx: mas;
//   rapm: mas/yr (times cos dec); decpm: mas/yr
//   raout (hours), decout (degrees): the place at jd, not brought into 0-24 h
// A date outside the planetary ephemeris ends the run ("DE error").
void radecfix(JplReader& jpl, TimeScales& ts, double jd, float epoch, double ra0, double dec0, float plx,
              float rapm, float decpm, double& raout, double& decout);

// Annual parallax at jd (UT) of a star at (ra hours, dec degrees) with parallax plx (mas).
void calplx(JplReader& jpl, TimeScales& ts, double jd, float plx, double ra, double dec, double& raout,
            double& decout);

// The part of radecfix that depends only on the instant, computed once for a search: the decimal
// year of the proper-motion step and the Earth's barycentric position (one ET - UT evaluation and
// one planetary request instead of one per star). radecfix_at gives results identical to the bit
// with those of radecfix for the same jd; StarEpoch::at ends the run as radecfix would (a window
// before 1700, "DE error").
struct StarEpoch {
  double jd = 0.0;
  double year = 0.0;     // the instant as the decimal year of the proper-motion step
  double X = 0.0, Y = 0.0, Z = 0.0;  // barycentric Earth, AU, at jd + (ET-UT)/86400
  static StarEpoch at(JplReader& jpl, TimeScales& ts, double jd);
};
void radecfix_at(const StarEpoch& e, float epoch, double ra0, double dec0, float plx, float rapm,
                 float decpm, double& raout, double& decout);
