// Place of a catalog star at an instant: proper motion from the catalog epoch, then the annual
// parallax for the Earth's barycentric position.
#include "time/starplace.h"

#include <cmath>

#include "ephem/jplsub.h"
#include "geometry/units.h"
#include "shared/failure.h"
#include "time/calendar.h"
#include "time/etut8.h"

namespace {


// The instant jd (UT) as the decimal year of the proper-motion step: the day of the month enters
// unchanged and every year counts 365.25 days.
double decimal_year(double jd) {
  // The calendar holds over the years 1 to 9999 only.
  if (!(jd >= min_calendar_jd && jd < max_calendar_jd)) {
    stop_run("Star place at JD " + std::to_string(jd) + ", outside the years 1 to 9999");
  }
  int32_t iyr, imo, iday, ihr, imin;
  double sec;
  calen(jd, iyr, imo, iday, ihr, imin, sec);
  return iyr + (static_cast<double>(iday + icumd[imo - 1]) + ((imin / 60.0 + ihr) + sec / 3600.0) / 24.0) / 365.25;
}

// Barycentric position of the Earth (AU) at the UT instant jd; ends the run with "DE error" when
// the instant lies outside the planetary ephemeris.
void earth_at(JplReader& jpl, TimeScales& ts, double jd, double& x, double& y, double& z) {
  double jde = jd + ts.etut8(jd) / 86400.0;
  double pvgb[6];
  int32_t inside = 0;
  jpl.pleph(jde, 3, 12, pvgb, inside);
  if (inside == 0) stop_after_line(" DE error", kExitEphemerisError);
  x = pvgb[0];
  y = pvgb[1];
  z = pvgb[2];
}

// Parallax displacement of (ra hours, dec degrees) for the Earth at (x, y, z) AU.
void parallax(double x, double y, double z, float plx, double ra, double dec, double& raout, double& decout) {
  double alpha = 15.0 * ra * geometry::kRadPerDeg;
  double delta = geometry::kRadPerDeg * dec;
  double sa = std::sin(alpha), ca = std::cos(alpha);
  double sd = std::sin(delta), cd = std::cos(delta);
  double p = plx;
  decout = dec + (p / 3600000.0) * (x * ca * sd + y * sa * sd - z * cd);
  raout = ra + p * (x * sa - y * ca) / (15.0 * cd * 1000.0 * 3600.0);
}

// Proper motion from the catalog epoch to the decimal year `year`.
void proper_motion(double year, float epoch, double ra0, double dec0, float rapm, float decpm, double& ra,
                   double& dec) {
  double decpmd = static_cast<double>(decpm) / 3600000.0;
  double rapmh = static_cast<double>(rapm) / (std::cos(geometry::kRadPerDeg * dec0) * 3600000.0 * 15.0);
  double dt = year - static_cast<double>(epoch);
  dec = decpmd * dt + dec0;
  ra = dt * rapmh + ra0;
}

}  // namespace

void radecfix(JplReader& jpl, TimeScales& ts, double jd, float epoch, double ra0, double dec0, float plx,
              float rapm, float decpm, double& raout, double& decout) {
  double ra, dec;
  proper_motion(decimal_year(jd), epoch, ra0, dec0, rapm, decpm, ra, dec);
  calplx(jpl, ts, jd, plx, ra, dec, raout, decout);
}

void calplx(JplReader& jpl, TimeScales& ts, double jd, float plx, double ra, double dec, double& raout,
            double& decout) {
  double x, y, z;
  earth_at(jpl, ts, jd, x, y, z);
  parallax(x, y, z, plx, ra, dec, raout, decout);
}

StarEpoch StarEpoch::at(JplReader& jpl, TimeScales& ts, double jd) {
  StarEpoch e;
  e.jd = jd;
  e.year = decimal_year(jd);
  earth_at(jpl, ts, jd, e.X, e.Y, e.Z);
  return e;
}

void radecfix_at(const StarEpoch& e, float epoch, double ra0, double dec0, float plx, float rapm, float decpm,
                 double& raout, double& decout) {
  double ra, dec;
  proper_motion(e.year, epoch, ra0, dec0, rapm, decpm, ra, dec);
  parallax(e.X, e.Y, e.Z, plx, ra, dec, raout, decout);
}
