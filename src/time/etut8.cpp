// ET minus UT: leap seconds from 1972, the early-UTC drift formula of 1961-1972, Delta T
// polynomials before, and the periodic term TDB - TT from the Earth's mean anomaly.
#include "time/etut8.h"

#include <bit>
#include <cmath>
#include <vector>

#include "ephem/jplsub.h"
#include "geometry/units.h"
#include "shared/failure.h"
#include "shared/freefmt.h"
#include "time/calendar.h"
#include "time/osel8.h"

namespace {

// One free-format read; values a slash left out keep the values the targets held.
struct FreeRead {
  FreeFormatReader& in;
  std::vector<std::string> v;
  FreeRead(FreeFormatReader& r, int n) : in(r), v(r.read(n)) {}
  void get(size_t i, int32_t& x) const {
    if (i < v.size()) x = in.to_int(v[i]);
  }
  void get(size_t i, double& x) const {
    if (i < v.size()) x = in.to_real(v[i]);
  }
};

// A date of the tables: the years 1 to 9999 (9999 also ends the leap-second list), months 1 to 12,
// days 1 to 31; anything else is a file error naming the line.
void check_date(const FreeFormatReader& in, int32_t iy, int32_t im, int32_t id) {
  if (iy < 1 || iy > 9999 || im < 1 || im > 12 || id < 1 || id > 31) {
    file_error(in.path(), "line " + std::to_string(in.line()) + ": date " + std::to_string(iy) + " " +
                              std::to_string(im) + " " + std::to_string(id) +
                              " is not a date of the years 1 to 9999");
  }
}

void check_finite(const FreeFormatReader& in, double v, const char* what) {
  if (!std::isfinite(v)) file_error(in.path(), "line " + std::to_string(in.line()) + ": " + what + " is not finite");
}

// The dates of a table must increase line by line: the lookups take the first later date.
void check_after(const FreeFormatReader& in, double date, double previous) {
  if (!(date > previous)) {
    file_error(in.path(), "line " + std::to_string(in.line()) + ": the date is not later than the line before");
  }
}

}  // namespace

TimeScales::TimeScales(JplReader& jpl, std::string leapsec_path, std::string polynomials_path)
    : jpl_(jpl), leapsec_path_(std::move(leapsec_path)), polynomials_path_(std::move(polynomials_path)) {}

// Reads the two tables. A leap-second table without any entry before its end line is refused:
// the lookup of the leap-second regime needs at least one.
void TimeScales::load() {
  {
    FreeFormatReader in(leapsec_path_);
    int32_t iy = 0, im = 0, id = 0;
    for (int k = 0; k < 13; ++k) {
      FreeRead r(in, 6);
      r.get(0, iy);
      r.get(1, im);
      r.get(2, id);
      r.get(3, c1_[k]);
      r.get(4, n1_[k]);
      r.get(5, c2_[k]);
      check_date(in, iy, im, id);
      check_finite(in, c1_[k], "the offset");
      check_finite(in, c2_[k], "the rate");
      // The day number of the drift term, an MJD: within the years 1 to 9999.
      if (n1_[k] < -678575 || n1_[k] > 2973484) {
        file_error(in.path(), "line " + std::to_string(in.line()) + ": day number " + std::to_string(n1_[k]) +
                                  " is not an MJD of the years 1 to 9999");
      }
      p1date_[k] = julian(iy, im, id, 0, 0, 0.0);
      if (k > 0) check_after(in, p1date_[k], p1date_[k - 1]);
    }
    nt2_ = 0;
    for (int k = 0; k < 200; ++k) {
      FreeRead r(in, 4);
      r.get(0, iy);
      r.get(1, im);
      r.get(2, id);
      r.get(3, delta_[k]);
      if (iy == 9999) break;
      check_date(in, iy, im, id);
      check_finite(in, delta_[k], "the leap-second total");
      p2date_[k] = julian(iy, im, id, 0, 0, 0.0);
      check_after(in, p2date_[k], k > 0 ? p2date_[k - 1] : p1date_[12]);
      nt2_ = k + 1;
    }
    if (nt2_ == 0) {
      file_error(leapsec_path_, "line " + std::to_string(in.line()) +
                                    ": the leap-second table has no entry (end line 9999 straight after "
                                    "the 13 early-UTC lines)");
    }
  }
  {
    FreeFormatReader in(polynomials_path_);
    for (int k = 0; k < 6; ++k) in.read(1);
    for (int k = 0; k < 55; ++k) {
      FreeRead r(in, 7);
      int32_t index = 0;
      r.get(0, index);
      r.get(1, y1_[k]);
      r.get(2, y2_[k]);
      r.get(3, a0_[k]);
      r.get(4, a1_[k]);
      r.get(5, a2_[k]);
      r.get(6, a3_[k]);
      for (double v : {y1_[k], y2_[k], a0_[k], a1_[k], a2_[k], a3_[k]}) check_finite(in, v, "a value");
      if (!(y1_[k] < y2_[k])) {
        file_error(in.path(), "line " + std::to_string(in.line()) + ": the interval's first year is not before its last");
      }
    }
  }
  first_ = false;
}

double TimeScales::etut8(double jd) {
  const uint64_t bits = std::bit_cast<uint64_t>(jd);
  if (held_ && bits == held_jd_) return held_dt_;
  const double dt = compute(jd);
  held_ = true;
  held_jd_ = bits;
  held_dt_ = dt;
  return dt;
}

double TimeScales::compute(double jd) {
  if (first_) load();
  double x = jd;
  double dt;
  if (x >= p2date_[0]) {
    int32_t k = nt2_;
    for (int32_t j = 2; j <= nt2_; ++j) {
      if (p2date_[j - 1] > x) {
        k = j - 1;
        break;
      }
    }
    dt = 32.184 + delta_[k - 1];
  } else if (p1date_[0] < x) {
    p1date_[13] = p2date_[0];
    int32_t k = 13;
    for (int32_t j = 2; j <= 14; ++j) {
      if (p1date_[j - 1] > x) {
        k = j - 1;
        break;
      }
    }
    int32_t m = static_cast<int32_t>(std::lround(x - 2400000.5));
    dt = static_cast<double>(m - n1_[k - 1]) * c2_[k - 1] + (32.184 + c1_[k - 1]);
  } else {
    int32_t iyr, imo, iday, ihr, imin;
    double sec;
    // Below the year 1 (or not a number) the calendar does not hold: the year is below 1700 all the same.
    if (!(x >= min_calendar_jd)) stop_run("Year <1700 in ETUT8");
    calen(x, iyr, imo, iday, ihr, imin, sec);
    if (iyr < 1700) stop_run("Year <1700 in ETUT8");
    bool leap = (iyr % 4 == 0 && iyr % 100 != 0) || iyr % 400 == 0;
    int32_t imday = iday - 1;
    if (leap && imo > 2) imday = imday + 1;
    double tdays = leap ? 366.0 : 365.0;
    double yr = iyr + (static_cast<double>(imday + icumd[imo - 1]) + ((imin / 60.0 + ihr) + sec / 3600.0) / 24.0) /
                          tdays;
    for (int k = 0; k < 55; ++k) {
      if (y1_[k] <= yr && yr <= y2_[k]) {
        double t = (yr - y1_[k]) / (y2_[k] - y1_[k]);
        return ((a1_[k] * t + a0_[k]) + (a2_[k] * t) * t) + t * ((a3_[k] * t) * t);
      }
    }
    stop_run("ETUT8 Year not found in polynomial.dat?");
  }
  double td = x + dt / 86400.0;
  double gcor;
  earthmacor(td, gcor);
  return dt + gcor;
}

void TimeScales::earthmacor(double td, double& gcor) {
  const double gk0 = 0.01720209895;
  const double gk = 1.0000015202154444 * gk0;
  const double t = 0.0;
  double pv[6];
  int32_t inside = 0;
  jpl_.pleph(td, 3, 11, pv, inside);
  if (inside == 0) stop_after_line(" JPL ephemeris error", kExitEphemerisError);
  double hc[3] = {pv[0], pv[1], pv[2]};
  double vel[3] = {pv[3], pv[4], pv[5]};
  double am, ap, an, ai, ae, aphi, aa, ar;
  osel8(hc, vel, t, gk, am, ap, an, ai, ae, aphi, aa, ar);
  double m = am * geometry::kRadPerDeg;
  gcor = 0.001658 * std::sin(m + 0.0157 * std::sin(m));
}
