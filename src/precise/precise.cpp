// The precise closest approach of a reported event.
#include "precise/precise.h"

#include <erfa.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "catalog/catalog_search.h"
#include "ephem/byteorder.h"
#include "ephem/jplsub.h"
#include "geometry/units.h"
#include "shared/failure.h"
#include "shared/paths.h"
#include "shared/recfile.h"
#include "time/calendar.h"
#include "time/etut8.h"

using geometry::kRadPerDeg;
using geometry::kTwoPi;

namespace {

constexpr double kMasPerRad = 206264806.24709636;
constexpr double kWgs84A = 6378.137;                       // km
constexpr double kWgs84F = 1.0 / 298.257223563;
constexpr double kHip2Epoch = 2015.5;
constexpr int kMaxStencil = 42;  // order 40 and the error estimate's one more point

std::string in_folder(const std::string& folder, const char* name) {
  if (folder.empty() || folder == ".") return name;
  return folder + "/" + name;
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const double a[3]) { return std::sqrt(dot(a, a)); }
void unit(const double a[3], double u[3]) {
  const double n = norm(a);
  for (int k = 0; k < 3; ++k) u[k] = a[k] / n;
}
// Takes radians, while the ephemeris points and catalog records hold degrees: callers convert
// those first. The places in apul.dat go in unconverted.
void unit_of(double ra_rad, double dec_rad, double u[3]) {
  u[0] = std::cos(dec_rad) * std::cos(ra_rad);
  u[1] = std::cos(dec_rad) * std::sin(ra_rad);
  u[2] = std::sin(dec_rad);
}
// Inverse of unit_of, but the result is in degrees, with right ascension brought from atan2's
// (-180, 180] to start at 0. The declination uses atan2 rather than asin, which loses digits near
// the poles.
void place_of(const double u[3], double& ra_deg, double& dec_deg) {
  double ra = std::atan2(u[1], u[0]);
  if (ra < 0.0) ra += kTwoPi;
  ra_deg = ra / kRadPerDeg;
  dec_deg = std::atan2(u[2], std::hypot(u[0], u[1])) / kRadPerDeg;
}
// East and north unit vectors of the tangent plane at the unit vector s.
void tangent_basis(const double s[3], double east[3], double north[3]) {
  double h = std::hypot(s[0], s[1]);
  if (h == 0.0) {  // at a pole: any east will do
    east[0] = 0.0, east[1] = 1.0, east[2] = 0.0;
  } else {
    east[0] = -s[1] / h, east[1] = s[0] / h, east[2] = 0.0;
  }
  // North is the cross product s x east, so the three vectors are orthonormal and right-handed,
  // also with the arbitrary east chosen at a pole.
  north[0] = s[1] * east[2] - s[2] * east[1];
  north[1] = s[2] * east[0] - s[0] * east[2];
  north[2] = s[0] * east[1] - s[1] * east[0];
}

// The parts of events.tem's name: "zzzz:nnnnnnnn" for Gaia, "nnnnnn" for HIP2.
bool all_digits(const std::string& s) {
  // An empty string is refused here because callers pass accepted text on to stoi or stoll, which
  // throw when there are no digits.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// For fixed-width record fields that need not end in a NUL: blanks and NULs are cut from the end,
// only blanks from the start. A field of nothing but padding gives an empty string.
std::string trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// A star's place and motion as the solution takes them: "" within the ranges, else what is wrong.
// Epochs 1900 to 2100; parallaxes within 2000 mas and proper motions within 20000 mas/yr hold every
// real star (the largest are 768 mas and 10400 mas/yr).
std::string star_problem(double ra, double dec, double epoch, double plx, double rapm, double decpm) {
  char b[160];
  auto out = [&](const char* what, double v, double lo, double hi) {
    // Written as a test for being inside the range, so a NaN, which fails both comparisons, is
    // reported as a problem too.
    if (v >= lo && v <= hi) return false;
    std::snprintf(b, sizeof b, "the star's %s %.10g is outside %g to %g", what, v, lo, hi);
    return true;
  };
  // The || chain stops at the first value out of range, so the buffer holds the message for that
  // value alone.
  if (out("right ascension (degrees)", ra, 0.0, 360.0) || out("declination (degrees)", dec, -90.0, 90.0) ||
      out("epoch", epoch, 1900.0, 2100.0) || out("parallax (mas)", plx, -2000.0, 2000.0) ||
      out("proper motion in right ascension (mas/yr)", rapm, -20000.0, 20000.0) ||
      out("proper motion in declination (mas/yr)", decpm, -20000.0, 20000.0))
    return b;
  return "";
}

// fdays is the day of the month with its fraction, counted from 1, so it is added to the Julian
// date of day 0 of the month: fdays 8.5 lands 8.5 days after that day 0.
double event_jd(const EventListRecord& r) { return julian(r.iyo, r.imoo, 0, 0, 0, 0.0) + r.fdays; }

}  // namespace

// These four are defaulted here and not in the header because the header only forward-declares
// JplReader and TimeScales, and destroying a unique_ptr needs the complete type.
RunInputs::RunInputs() = default;
RunInputs::~RunInputs() = default;
RunInputs::RunInputs(RunInputs&&) noexcept = default;
RunInputs& RunInputs::operator=(RunInputs&&) noexcept = default;

namespace {

// The folder's own files.
RunInputs read_run_files(const std::string& folder) {
  RunInputs in;
  in.folder = folder;

  // ephem.tem
  const std::string ephem_path = in_folder(folder, "ephem.tem");
  DirectFile ephem(ephem_path, ephem_reclen, DirectFile::Mode::Read);
  ephem.hold();  // every record is read
  in.header = read_ephem_header(ephem);
  if (std::string bad = ephem_header_problem(in.header); !bad.empty()) file_error(ephem_path, bad);
  const int32_t numeph = in.header.numeph;
  if (numeph < 2) file_error(ephem_path, "record 4: numeph is " + std::to_string(numeph) + ", at least 2 points are needed");
  // The points are records 7 to numeph + 5: the file's size bounds what is held.
  if (ephem.records() < static_cast<int64_t>(numeph) + 5)
    file_error(ephem_path, "record 4: numeph is " + std::to_string(numeph) + ", the file holds " +
                               std::to_string(std::max<int64_t>(ephem.records() - 5, 0)) + " points");
  in.points.reserve(static_cast<size_t>(numeph));
  for (int64_t n = 7; n <= static_cast<int64_t>(numeph) + 5; ++n) {
    EphemPoint p = read_ephem_point(ephem, n);
    const std::string where = "record " + std::to_string(n) + ": ";
    if (std::string bad = ephem_point_problem(p); !bad.empty()) file_error(ephem_path, where + bad);
    if (!in.points.empty() && !(p.jd > in.points.back().jd))
      file_error(ephem_path, where + "the time does not increase");
    in.points.push_back(p);
  }

  // events.tem
  const std::string events_path = in_folder(folder, "events.tem");
  {
    SequentialReader r(events_path);
    std::string data;
    while (r.next(data)) {
      const std::string where = "record " + std::to_string(in.events.size() + 1) + ": ";
      if (data.size() != EventListRecord::length)
        file_error(events_path, where + std::to_string(data.size()) + " bytes, expected " +
                                    std::to_string(EventListRecord::length));
      EventListRecord e = EventListRecord::unpack(reinterpret_cast<const unsigned char*>(data.data()));
      if (e.imoo < 1 || e.imoo > 12 || !(e.fdays >= 1.0 && e.fdays < 33.0) || e.iyo < 1 || e.iyo > 9999)
        file_error(events_path, where + "the date is not a valid date");
      in.events.push_back(e);
    }
  }

  // apul.dat: optional
  in.appulses = read_appulse_file(in_folder(folder, "apul.dat"));

  return in;
}

void use_readers(RunInputs& in, PreciseContext& context) {
  in.gaia_dir = context.stars().gaia_dir();
  in.hip2_path = context.stars().hip2_path();
  in.jpl = &context.jpl();
  in.jpl->header();
  in.ts = &context.ts();
  in.stars = &context.stars();
}

}  // namespace

RunInputs load_run_inputs(const std::string& folder) {
  RunInputs in = read_run_files(folder);
  in.own = std::make_unique<PreciseContext>();
  use_readers(in, *in.own);
  return in;
}

RunInputs load_run_inputs(const std::string& folder, PreciseContext& context) {
  RunInputs in = read_run_files(folder);
  use_readers(in, context);
  return in;
}

// ---------------------------------------------------------------------------------------------

AsteroidTrack::AsteroidTrack(std::vector<EphemPoint> points, int order) : pts_(std::move(points)), order_(order) {
  // The upper limit keeps the stencils within the fixed arrays further down: order 40 needs 41
  // offsets in state and 42 in error_estimate_au, which hold 64 and 65.
  if (order < 1 || order > 40) throw std::invalid_argument("interpolation order outside 1 to 40");
  if (pts_.size() < static_cast<size_t>(order) + 1)
    throw std::invalid_argument("the ephemeris holds " + std::to_string(pts_.size()) + " points; order " +
                                std::to_string(order) + " needs " + std::to_string(order + 1));
  xyz_.resize(3 * pts_.size());
  for (size_t i = 0; i < pts_.size(); ++i) {
    if (i > 0 && !(pts_[i].jd > pts_[i - 1].jd)) throw std::invalid_argument("ephemeris times do not increase");
    double u[3];
    unit_of(pts_[i].ra * kRadPerDeg, pts_[i].dec * kRadPerDeg, u);
    // Interpolating Cartesian components instead of ra and dec avoids the jump of right ascension
    // at 0 h and its crowding near the poles.
    for (int k = 0; k < 3; ++k) xyz_[3 * i + k] = pts_[i].rg * u[k];
  }
}

int AsteroidTrack::stencil_start(double jd, int npts) const {
  const int n = static_cast<int>(pts_.size());
  // index of the last point at or before jd
  auto it = std::upper_bound(pts_.begin(), pts_.end(), jd, [](double t, const EphemPoint& p) { return t < p.jd; });
  int i = static_cast<int>(it - pts_.begin()) - 1;
  // Puts half of the points at or before the instant. With 100 points, a stencil of 10 and an
  // instant between points 50 and 51, i is 50 and the stencil is 46 to 55, five on each side. An
  // odd stencil has its extra point on the later side.
  int start = i - (npts / 2 - 1);
  // The clamp needs n >= npts, or its upper bound would fall below 0; the constructor's check on
  // the number of points guarantees this for stencils of order + 1.
  return std::clamp(start, 0, n - npts);
}

namespace {

// Lagrange interpolation over points x[0..m) (offsets from the instant: d_j = x_j - t) of values y
// (3 per point); position r and derivative v (per unit of x), m at most kMaxStencil.
//
// The basis polynomial l_j = prod over q != j of f_jq, f_jq = (-d_q) / (d_j - d_q), multiplied in
// the order of q; its derivative sum over q != j (in the order of q) of 1 / (d_j - d_q) times the
// product of the f_js over s != j, q (in the order of s). Each factor is the same number wherever
// it is used, so it is divided once, two at a time (the divisions are most of the work); the
// factor of q = j is held as 1.0 (1 / 1), and the products of q and q + 1 are carried side by side,
// each with 1.0 for its own factor (a product by one is exact): the same operations on the same
// numbers in the same order as a product formed afresh for each q. (tests/precise/track_test.cpp
// holds the plain triple loop and checks the bits.)
void lagrange(const double* d, const double* y, int m, double r[3], double v[3]) {
  typedef double v2 __attribute__((vector_size(16)));
  for (int k = 0; k < 3; ++k) r[k] = 0.0;
  if (v)
    for (int k = 0; k < 3; ++k) v[k] = 0.0;
  double f[kMaxStencil + 1], inv[kMaxStencil + 1];  // one beyond m: the pair of an odd m's last
  for (int j = 0; j < m; ++j) {
    for (int q = 0; q < m; q += 2) {
      const int q1 = q + 1 < m ? q + 1 : q;
      const v2 den = {q == j ? 1.0 : d[j] - d[q], q1 == j ? 1.0 : d[j] - d[q1]};
      const v2 num = {q == j ? 1.0 : -d[q], q1 == j ? 1.0 : -d[q1]};
      const v2 fq = num / den;
      f[q] = fq[0];
      f[q + 1] = fq[1];
      if (v) {
        const v2 iq = 1.0 / den;
        inv[q] = iq[0];
        inv[q + 1] = iq[1];
      }
    }
    double l = 1.0;
    for (int q = 0; q < m; ++q) l *= f[q];
    for (int k = 0; k < 3; ++k) r[k] += l * y[3 * j + k];
    if (v) {
      double lp = 0.0;
      int q = 0;
      for (; q + 1 < m; q += 2) {
        v2 p = {inv[q], inv[q + 1]};
        for (int s = 0; s < q; ++s) p *= v2{f[s], f[s]};
        p *= v2{1.0, f[q]};
        p *= v2{f[q + 1], 1.0};
        for (int s = q + 2; s < m; ++s) p *= v2{f[s], f[s]};
        if (q != j) lp += p[0];
        if (q + 1 != j) lp += p[1];
      }
      if (q < m) {  // the last of an odd m
        double pq = inv[q];
        for (int s = 0; s < q; ++s) pq *= f[s];
        if (q != j) lp += pq;
      }
      for (int k = 0; k < 3; ++k) v[k] += lp * y[3 * j + k];
    }
  }
}

}  // namespace

void AsteroidTrack::state(double jd_tt, double r[3], double v[3]) const {
  const int m = order_ + 1;
  const int s = stencil_start(jd_tt, m);
  double d[64] = {};
  // Differences of Julian dates are taken first, so the weights are computed from small offsets
  // rather than from numbers near 2.4 million, where digits would cancel.
  for (int j = 0; j < m; ++j) d[j] = pts_[s + j].jd - jd_tt;
  lagrange(d, &xyz_[3 * s], m, r, v);
}

double AsteroidTrack::error_estimate_au(double jd_tt) const {
  const int m = order_ + 1;
  // Without a point beyond the stencil there is nothing to compare with, so the estimate is NaN,
  // not zero.
  if (static_cast<size_t>(m) + 1 > pts_.size()) return NAN;
  const int s = stencil_start(jd_tt, m);
  // one more point on the side of the instant's nearer neighbour, or wherever there is room
  int s2 = s;
  const int n = static_cast<int>(pts_.size());
  // The extra point goes to the end of the stencil nearer the instant, if the file has one there.
  // If no later point exists, then s is at least 1, because the track holds at least m + 1 points,
  // and s - 1 is a valid start. Either way the longer stencil stays inside the points.
  const bool later = s + m < n && (s == 0 || jd_tt - pts_[s].jd > pts_[s + m - 1].jd - jd_tt);
  if (!later) s2 = s - 1;
  if (s2 < 0) s2 = 0;
  double d[65] = {}, r1[3], r2[3];
  for (int j = 0; j < m; ++j) d[j] = pts_[s + j].jd - jd_tt;
  lagrange(d, &xyz_[3 * s], m, r1, nullptr);
  for (int j = 0; j < m + 1; ++j) d[j] = pts_[s2 + j].jd - jd_tt;
  lagrange(d, &xyz_[3 * s2], m + 1, r2, nullptr);
  double e[3] = {r1[0] - r2[0], r1[1] - r2[1], r1[2] - r2[2]};
  return norm(e);
}

// ---------------------------------------------------------------------------------------------

double separation(const double a[3], const double b[3]) {
  // atan2 of the cross and dot products: accurate at every separation
  double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  // An arc cosine would fail at the separations met here: 1 mas is 4.8e-9 rad, whose cosine
  // differs from 1 by 1.2e-17, less than a double can show. The cross product keeps the small
  // angle in full.
  return std::atan2(norm(c), dot(a, b));
}

double position_angle(const double a[3], const double b[3]) {
  double east[3], north[3];
  tangent_basis(a, east, north);
  // The components of b along east and north need no subtraction of a, which is perpendicular to
  // both. East is the first argument, so the angle grows from north towards east.
  double pa = std::atan2(dot(b, east), dot(b, north));
  if (pa < 0.0) pa += kTwoPi;
  return pa;
}

std::string iso_utc(double jd_utc) {
  double day = std::floor(jd_utc + 0.5);
  long long ms = std::llround(((jd_utc + 0.5) - day) * 86400000.0);
  if (ms >= 86400000LL) {
    ms -= 86400000LL;
    day += 1.0;
  }
  int32_t y, mo, d, h, mi;
  double sec;
  calen(day - 0.5 + 1e-9, y, mo, d, h, mi, sec);
  char buf[48];
  if (y >= 0 && y <= 9999 && mo >= 0 && mo <= 99 && d >= 0 && d <= 99 && ms >= 0) {
    // as the format below writes them, digit by digit
    char* p = buf;
    auto put = [&p](long long v, int width) {
      for (int k = width - 1; k >= 0; --k, v /= 10) p[k] = static_cast<char>('0' + v % 10);
      p += width;
    };
    put(y, 4), *p++ = '-', put(mo, 2), *p++ = '-', put(d, 2), *p++ = 'T';
    put(ms / 3600000LL, 2), *p++ = ':', put((ms / 60000LL) % 60, 2), *p++ = ':', put((ms / 1000LL) % 60, 2);
    *p++ = '.', put(ms % 1000LL, 3), *p++ = 'Z';
    return std::string(buf, p);
  }
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02lld:%02lld:%02lld.%03lldZ", y, mo, d, ms / 3600000LL,
                (ms / 60000LL) % 60, (ms / 1000LL) % 60, ms % 1000LL);
  return buf;
}

PreciseSolver::PreciseSolver(RunInputs& inputs, int order) : in_(inputs), track_(inputs.points, order) {
  for (size_t i = 0; i < in_.appulses.size(); ++i) {  // in file order: the last match is the latest run's
    const AppulseRecord& a = in_.appulses[i];
    appulses_of_[std::string(a.catcode, 4) + std::string(a.strname, 13)].push_back(i);
  }
  if (in_.stars) {
    stars_ = in_.stars;
  } else {  // inputs put together by hand: the catalogs opened for this solver
    own_stars_ = std::make_unique<StarFiles>(in_.gaia_dir, in_.hip2_path);
    stars_ = own_stars_.get();
  }
}

double PreciseSolver::utc_of(double jd_tt) {
  double u = jd_tt;
  // The offset is looked up at u, the very time being sought, so it is solved by repeated
  // substitution, starting from jd_tt. The offset is in seconds and changes very slowly with time,
  // so three rounds are enough.
  for (int k = 0; k < 3; ++k) u = jd_tt - in_.ts->etut8(u) / 86400.0;
  return u;
}

EventStar PreciseSolver::star_of(int32_t n) {
  if (n < 1 || static_cast<size_t>(n) > in_.events.size())
    throw std::out_of_range("event " + std::to_string(n) + " is not in events.tem (it holds " +
                            std::to_string(in_.events.size()) + ")");
  const EventListRecord& e = in_.events[static_cast<size_t>(n) - 1];
  EventStar s;
  std::memcpy(s.catcode, e.catcode, 4);
  s.name = trimmed(e.strname, 13);
  // a record that cannot be read: events.tem and the record named (the names made only then)
  auto bad_record = [&](const std::string& what) {
    file_error(in_folder(in_.folder, "events.tem"), "record " + std::to_string(n) + ": " + what);
  };
  if (std::memcmp(e.catcode, "GA", 2) == 0) {
    s.catalog = "gaia";
    const std::string zz = s.name.substr(0, 4), nn = s.name.size() > 5 ? s.name.substr(5) : "";
    if (s.name.size() != 13 || s.name[4] != ':' || !all_digits(zz) || !all_digits(nn))
      bad_record("star name \"" + s.name + "\" is not zone:record");
    s.zone = std::stoi(zz);
    s.record = std::stoll(nn) + 1;
    const DirectFile& f = stars_->zone(s.zone);  // a zone file that cannot be opened: its error
    unsigned char buf[GaiaRecord::length];
    // from the zone's mapping, where the neighbour search reads about the star next
    if (const StarFiles::Records* recs = stars_->zone_records(s.zone)) recs->read(s.record, buf);
    else f.read(s.record, buf);
    s.gaia = GaiaRecord::unpack(buf);
    const GaiaRecord& g = *s.gaia;
    if (std::string bad = star_problem(g.ra, g.dec, g.epoch, g.plx, g.rapm, g.decpm); !bad.empty())
      file_error(f.path(), "record " + std::to_string(s.record) + ": " + bad);
    s.ids = stars_->sidecar(s.zone, s.record);
  } else {
    s.catalog = "hip2";
    if (!all_digits(s.name)) bad_record("star name \"" + s.name + "\" is not a number");
    s.record = std::stoll(s.name) + 1;
    const DirectFile& f = stars_->hip2();
    unsigned char buf[Hip2Record::length];
    f.read(s.record, buf);
    s.hip2 = Hip2Record::unpack(buf);
    const Hip2Record& h = *s.hip2;
    if (std::string bad = star_problem(h.ra, h.dec, kHip2Epoch, h.plx, h.rapm, h.decpm); !bad.empty())
      file_error(f.path(), "record " + std::to_string(s.record) + ": " + bad);
  }
  return s;
}

void PreciseSolver::star_direction(const EventStar& star, double jd_tt, double u[3]) {
  // The catalog place brought rigorously to the instant: the space motion over the interval from
  // the catalog epoch (a Julian epoch in TDB) to jd_tt in Julian years, and the parallax for the
  // Earth's barycentric position at jd_tt (TT for TDB: they differ by under 2 ms). The program's
  // own search keeps its decimal-year step (radecfix); for a star moving 1"/yr the two places
  // differ by up to a few mas.
  double pv[6];
  int32_t inside = 0;
  in_.jpl->pleph(jd_tt, 3, 12, pv, inside);
  if (inside == 0) stop_after_line(" DE error", kExitEphemerisError);
  star_place(star, jd_tt, pv, u);
}

void PreciseSolver::star_place(const EventStar& star, double jd_tt, const double earth_bary[3], double u[3]) {
  double ra_deg, dec_deg, epoch;
  float plx, rapm, decpm;
  if (star.gaia) {
    const GaiaRecord& g = *star.gaia;
    ra_deg = g.ra, dec_deg = g.dec, epoch = g.epoch, plx = g.plx, rapm = g.rapm, decpm = g.decpm;
  } else {
    const Hip2Record& h = *star.hip2;
    ra_deg = h.ra, dec_deg = h.dec, epoch = kHip2Epoch, plx = h.plx, rapm = h.rapm, decpm = h.decpm;
  }
  constexpr double kJ2000 = 2451545.0;  // JD of the Julian epoch 2000.0, TDB
  double pv[3] = {earth_bary[0], earth_bary[1], earth_bary[2]};
  const double dec = dec_deg * kRadPerDeg;
  const double pmt = (jd_tt - kJ2000) / 365.25 - (epoch - 2000.0);
  eraPmpx(ra_deg * kRadPerDeg, dec, rapm / kMasPerRad / std::cos(dec), decpm / kMasPerRad, plx / 1000.0, 0.0, pmt,
          pv, u);
}

namespace {

// The Sun-relative geometry at an instant.
struct SunGeometry {
  double earth_helio[3];  // AU
  double earth_bary[3];
};

// Fetches the Earth's position twice because the uses differ: the light deflection and the Sun's
// direction need it from the Sun, the parallax factors from the solar system's barycentre.
SunGeometry sun_geometry(JplReader& jpl, double jd_tt) {
  SunGeometry g;
  double pv[6];
  int32_t inside = 0;
  jpl.pleph(jd_tt, 3, 11, pv, inside);
  if (inside == 0) stop_after_line(" DE error", kExitEphemerisError);
  std::copy(pv, pv + 3, g.earth_helio);
  jpl.pleph(jd_tt, 3, 12, pv, inside);
  if (inside == 0) stop_after_line(" DE error", kExitEphemerisError);
  std::copy(pv, pv + 3, g.earth_bary);
  return g;
}

// The star's direction shifted by the difference of the Sun's light deflections of star (s) and
// asteroid (at r, geocentric AU), so that its separation from r is the observed one.
void deflected_star(const double s[3], const double r[3], const SunGeometry& g, double out[3]) {
  double e[3], q[3], p[3], h[3];
  const double em = norm(g.earth_helio);
  unit(g.earth_helio, e);
  double s1[3];
  eraLdsun(const_cast<double*>(s), e, em, s1);
  unit(r, p);
  // Earth from the Sun plus asteroid from the Earth gives the asteroid from the Sun. The asteroid
  // is at a finite distance, so its direction from the Sun differs from that seen from the Earth,
  // and its deflection differs from a star's.
  for (int k = 0; k < 3; ++k) h[k] = g.earth_helio[k] + r[k];
  unit(h, q);
  double p1[3];
  // Same limit as eraLdsun applies inside, so both deflections are held back alike close to the
  // Sun and their difference stays consistent.
  const double dlim = 1e-6 / std::max(em * em, 1.0);
  eraLd(1.0, p, q, e, em, dlim, p1);
  double t[3];
  // The asteroid's own shift is taken off the star rather than added to the asteroid, so the
  // interpolated track can be used as it is throughout the solution.
  for (int k = 0; k < 3; ++k) t[k] = s1[k] - (p1[k] - p[k]);
  unit(t, out);
}

double angle_between(const double a[3], const double b[3]) {
  double ua[3], ub[3];
  unit(a, ua);
  unit(b, ub);
  return separation(ua, ub);
}

}  // namespace

double PreciseSolver::report_instant(const EventListRecord& rec, double* report_sep_mas) const {
  // The report's instant and place: the matching apul.dat record (the last one, the latest run),
  // else the date of events.tem.
  const double t_list = event_jd(rec);
  double t_rep = t_list;
  thread_local std::string key;  // its room kept from one event to the next
  key.assign(rec.catcode, 4).append(rec.strname, 13);
  const auto found = appulses_of_.find(key);
  if (found == appulses_of_.end()) return t_rep;
  for (size_t i : found->second) {
    const AppulseRecord& a = in_.appulses[i];
    if (std::fabs(a.jds - t_list) > 1e-7) continue;
    t_rep = a.jds;
    if (report_sep_mas) {
      double us[3], ua[3];
      unit_of(a.rastr, a.decstr, us);
      unit_of(a.raast, a.decast, ua);
      *report_sep_mas = separation(us, ua) * kMasPerRad;
    }
  }
  return t_rep;
}

bool PreciseSolver::in_track(int32_t n) const {
  if (n < 1 || static_cast<size_t>(n) > in_.events.size()) return false;
  return track_.covers(report_instant(in_.events[static_cast<size_t>(n) - 1], nullptr));
}

PreciseEvent PreciseSolver::solve(int32_t n) {
  PreciseEvent ev;
  ev.event = n;
  ev.star = star_of(n);
  const EventListRecord& rec = in_.events[static_cast<size_t>(n) - 1];

  const double t_rep = report_instant(rec, &ev.report_sep_mas);
  ev.report_jd_tt = t_rep;
  if (!track_.covers(t_rep))
    file_error(in_folder(in_.folder, "events.tem"),
               "record " + std::to_string(n) + ": the event's time lies outside the ephemeris points");

  // Closest approach: Gauss-Newton on the gnomonic coordinates of the asteroid about the star, in
  // offsets from the report's instant; the star and the deflections at the latest estimate.
  const double base = t_rep;
  double dt = 0.0;
  double s[3];
  SunGeometry geo{};
  const double h = track_.points().size() > 1 ? track_.points()[1].jd - track_.points()[0].jd : 1.0;
  // The track's position and velocity at the instants the iteration visits, kept for the instants
  // it comes back to: near the minimum they are 2^-31 day (40 us, near JD 2.46e6) apart, coarser
  // than the 1e-11 day its steps are tested against, so the iteration hovers over two or three of
  // them until its 60 turns are out; and a pass starts where the one before ended. The step there
  // is a function of the instant and the pass's star alone, taken again as it was found.
  struct Known {
    uint64_t t;  // the instant's bits
    double r[3], v[3];
    int pass = -1;  // the pass of step and flat
    double step = 0.0;
    bool flat = false;
  };
  Known known[8];
  int nknown = 0, oldest = 0;
  auto known_at = [&](double t) -> Known& {
    const uint64_t key = std::bit_cast<uint64_t>(t);
    for (int i = 0; i < nknown; ++i)
      if (known[i].t == key) return known[i];
    Known& k = nknown < 8 ? known[nknown++] : known[oldest++ % 8];
    k = Known{};
    k.t = key;
    track_.state(t, k.r, k.v);  // its r is the bits of state(t, r) without v
    return k;
  };
  for (int pass = 0; pass < 3; ++pass) {
    const double t_c = base + dt;
    double s0[3], r0[3];
    geo = sun_geometry(*in_.jpl, t_c);
    star_place(ev.star, t_c, geo.earth_bary, s0);  // the Earth's barycentric place at t_c, read once
    const Known& at_c = known_at(t_c);
    std::copy(at_c.r, at_c.r + 3, r0);
    if (deflection_) deflected_star(s0, r0, geo, s);
    else std::copy(s0, s0 + 3, s);
    double east[3], north[3];
    tangent_basis(s, east, north);
    const double dt_pass = dt;
    for (int it = 0; it < 60; ++it) {
      Known& k = known_at(base + dt);
      if (k.pass != pass) {
        const double* r = k.r;
        const double* v = k.v;
        const double w = dot(r, s), wd = dot(v, s);
        const double xi = dot(r, east) / w, eta = dot(r, north) / w;
        const double xid = (dot(v, east) * w - dot(r, east) * wd) / (w * w);
        const double etad = (dot(v, north) * w - dot(r, north) * wd) / (w * w);
        const double den = xid * xid + etad * etad;
        k.pass = pass;
        k.flat = den == 0.0;
        k.step = k.flat ? 0.0 : std::clamp(-(xi * xid + eta * etad) / den, -h, h);
      }
      if (k.flat) break;
      const double step = k.step;
      dt += step;
      if (std::fabs(step) < 1e-11) break;
    }
    if (pass > 0 && std::fabs(dt - dt_pass) < 1e-11) break;
  }

  ev.jd_tt = base + dt;
  ev.jd_utc = utc_of(ev.jd_tt);
  ev.utc = iso_utc(ev.jd_utc);
  {
    const Known& k = known_at(ev.jd_tt);
    std::copy(k.r, k.r + 3, ev.ast_r);
    std::copy(k.v, k.v + 3, ev.ast_v);
  }
  std::copy(s, s + 3, ev.star_u);
  double ua[3];
  unit(ev.ast_r, ua);
  ev.sep_mas = separation(s, ua) * kMasPerRad;
  ev.pa_deg = position_angle(s, ua) / kRadPerDeg;
  {
    double s0[3];
    star_direction(ev.star, ev.jd_tt, s0);
    place_of(s0, ev.star_ra_deg, ev.star_dec_deg);
  }
  place_of(ua, ev.ast_ra_deg, ev.ast_dec_deg);
  ev.dist_au = norm(ev.ast_r);
  ev.interp_error_mas = track_.error_estimate_au(ev.jd_tt) / ev.dist_au * kMasPerRad;
  ev.report_dt_s = (t_rep - base) * 86400.0 - dt * 86400.0;
  ev.report_dsep_mas = ev.report_sep_mas - ev.sep_mas;

  // The shadow on the fundamental plane.
  const double au_km = in_.jpl->header().aukm > 0.0 ? in_.jpl->header().aukm : 149597870.7;
  double east[3], north[3];
  tangent_basis(s, east, north);
  const double xi = dot(ev.ast_r, east) * au_km, eta = dot(ev.ast_r, north) * au_km;        // km
  const double xid = dot(ev.ast_v, east) * au_km / 86400.0, etad = dot(ev.ast_v, north) * au_km / 86400.0;  // km/s
  const double speed = std::hypot(xid, etad);
  ev.shadow_kms = speed;
  ev.ca_km = speed > 0.0 ? std::fabs(xi * etad - eta * xid) / speed : std::hypot(xi, eta);
  ev.shadow_width_km = in_.header.diam > 0.0 ? in_.header.diam : 0.0;
  ev.max_duration_s = speed > 0.0 ? ev.shadow_width_km / speed : NAN;
  {
    // The Earth's outline on the plane: an ellipse of semi-axes a (east) and a rho1 (north).
    const double e2 = kWgs84F * (2.0 - kWgs84F);
    const double cd = std::hypot(s[0], s[1]);
    const double rho1 = std::sqrt(1.0 - e2 * cd * cd);
    const double y = eta / rho1, yd = etad / rho1;
    const double sp = std::hypot(xid, yd);
    const double dmin = sp > 0.0 ? std::fabs(xi * yd - y * xid) / sp : std::hypot(xi, y);
    ev.touches_earth = dmin < kWgs84A + ev.shadow_width_km / 2.0;
  }

  // Magnitudes and the star's uncertainty across the track.
  if (ev.star.gaia) {
    const GaiaRecord& g = *ev.star.gaia;
    ev.g = g.gmag;
    ev.bp = g.bpmag;
    ev.rp = g.rpmag;
    const double years = (ev.jd_tt - 2451545.0) / 365.25 + 2000.0 - static_cast<double>(g.epoch);
    const double sa = std::hypot(static_cast<double>(g.sigra), years * static_cast<double>(g.sigrapm));
    const double sd = std::hypot(static_cast<double>(g.sigdec), years * static_cast<double>(g.sigdecpm));
    // parallax factors (mas per mas of parallax) along east and north
    const double a = g.ra * kRadPerDeg, d = g.dec * kRadPerDeg;
    const double* X = geo.earth_bary;
    const double pe = X[0] * std::sin(a) - X[1] * std::cos(a);
    const double pn = X[0] * std::cos(a) * std::sin(d) + X[1] * std::sin(a) * std::sin(d) - X[2] * std::cos(d);
    if (speed > 0.0) {
      const double ce = -etad / speed, cn = xid / speed;  // across the track
      const double sp = static_cast<double>(g.sigplx) * (pe * ce + pn * cn);
      ev.star_sigma_mas = std::sqrt(sa * ce * sa * ce + sd * cn * sd * cn + sp * sp);
      ev.sigma_km = ev.star_sigma_mas / kMasPerRad * ev.dist_au * au_km;
      const double ae = xid / speed, an = etad / speed;  // along the track
      const double spa = static_cast<double>(g.sigplx) * (pe * ae + pn * an);
      ev.star_sigma_along_mas = std::sqrt(sa * ae * sa * ae + sd * an * sd * an + spa * spa);
    }
  } else if (ev.star.hip2) {
    ev.g = ev.star.hip2->vmag;
  }

  // Circumstances: Sun and Moon.
  {
    double sun[3] = {-geo.earth_helio[0], -geo.earth_helio[1], -geo.earth_helio[2]};
    ev.sun_elong_deg = angle_between(sun, ev.ast_r) / kRadPerDeg;
    double pv[6];
    int32_t inside = 0;
    in_.jpl->pleph(ev.jd_tt, 10, 3, pv, inside);
    if (inside == 0) stop_after_line(" DE error", kExitEphemerisError);
    double moon[3] = {pv[0], pv[1], pv[2]};
    ev.moon_sep_deg = angle_between(moon, ev.ast_r) / kRadPerDeg;
    double to_sun[3] = {sun[0] - moon[0], sun[1] - moon[1], sun[2] - moon[2]};
    double to_earth[3] = {-moon[0], -moon[1], -moon[2]};
    ev.moon_illum = (1.0 + std::cos(angle_between(to_sun, to_earth))) / 2.0;
  }

  find_neighbour(ev);
  return ev;
}

std::optional<Neighbour> nearest_gaia_star(const std::string& dir, double ra_deg, double dec_deg, double radius_arcsec,
                                           int32_t self_zone, int64_t self_record) {
  StarFiles stars(dir, "");
  return nearest_gaia_star(stars, ra_deg, dec_deg, radius_arcsec, self_zone, self_record);
}

std::optional<Neighbour> nearest_gaia_star(StarFiles& stars, double ra_deg, double dec_deg, double radius_arcsec,
                                           int32_t self_zone, int64_t self_record) {
  constexpr size_t kRaAt = at<double>(gaia_layout, "ra"), kDecAt = at<double>(gaia_layout, "dec");
  const double rdeg = radius_arcsec / 3600.0;
  double u0[3];
  unit_of(ra_deg * kRadPerDeg, dec_deg * kRadPerDeg, u0);
  const double cd = std::cos(dec_deg * kRadPerDeg);
  const double dra = (std::fabs(dec_deg) + rdeg >= 90.0 || cd * 180.0 < rdeg) ? 180.0 : rdeg / cd;
  std::optional<Neighbour> best;
  const int32_t z1 = gaia_zone(std::max(-90.0, dec_deg - rdeg)), z2 = gaia_zone(std::min(90.0, dec_deg + rdeg));
  for (int32_t nz = z1; nz <= z2; nz += 20) {
    const StarFiles::Records* zone = stars.zone_records(nz);
    if (!zone) continue;
    const StarFiles::Records& file = *zone;
    const int64_t count = file.count();
    unsigned char buf[GaiaRecord::length];
    auto ra_of = [&](int64_t n) {
      file.read(n, buf);
      return get_field<double>(buf, at<double>(gaia_layout, "ra"));
    };
    // Right-ascension stretches to read: one, or two across 0 h.
    double lo = ra_deg - dra, hi = ra_deg + dra;
    std::vector<std::pair<double, double>> parts;
    if (dra >= 180.0) {
      parts.push_back({-1.0, 361.0});
    } else {
      parts.push_back({std::max(lo, 0.0), std::min(hi, 360.0)});
      if (lo < 0.0) parts.push_back({lo + 360.0, 360.0});
      if (hi > 360.0) parts.push_back({0.0, hi - 360.0});
    }
    for (auto [a, b] : parts) {
      int64_t first = 1, last = count + 1;  // first record with ra >= a
      // In the star's own zone, from its own record (at or after the place sought): steps back
      // that double until one falls before it, then the search between (the same record as a
      // search of the whole zone, which is in order of right ascension, with fewer reads).
      if (nz == self_zone && self_record >= 1 && self_record <= count) {
        const double own = ra_of(self_record);
        if (own >= a && own <= b) {
          last = self_record;
          for (int64_t step = 1;; step *= 2) {
            const int64_t probe = last - step;
            if (probe < 1) break;
            if (ra_of(probe) < a) {
              first = probe + 1;
              break;
            }
            last = probe;
          }
        }
      }
      while (first < last) {
        int64_t mid = first + (last - first) / 2;
        if (ra_of(mid) < a) first = mid + 1;
        else last = mid;
      }
      for (int64_t n = first; n <= count; ++n) {
        const unsigned char* p = file.at(n, buf);
        if (get_field<double>(p, kRaAt) > b) break;
        if (nz == self_zone && n == self_record) continue;
        // a star further in declination alone than the radius (with 1e-9 degree for the rounding of
        // the separation) is not near
        if (std::fabs(get_field<double>(p, kDecAt) - dec_deg) > rdeg + 1e-9) continue;
        const GaiaRecord g = GaiaRecord::unpack(p);
        double u[3];
        unit_of(g.ra * kRadPerDeg, g.dec * kRadPerDeg, u);
        const double sep = separation(u0, u) / kRadPerDeg * 3600.0;
        if (sep <= radius_arcsec && (!best || sep < best->sep_arcsec)) {
          char name[32];
          std::snprintf(name, sizeof name, "%04d:%08lld", nz, static_cast<long long>(n - 1));
          best = Neighbour{name, sep, g.gmag};
        }
      }
    }
  }
  return best;
}

void PreciseSolver::find_neighbour(PreciseEvent& ev) {
  double ra, dec;
  if (ev.star.gaia) {
    ra = ev.star.gaia->ra;
    dec = ev.star.gaia->dec;
  } else {
    ra = ev.star_ra_deg;
    dec = ev.star_dec_deg;
  }
  auto nb = nearest_gaia_star(*stars_, ra, dec, 10.0, ev.star.zone, ev.star.gaia ? ev.star.record : 0);
  if (nb) {
    ev.neighbour = nb->name;
    ev.neighbour_sep_arcsec = nb->sep_arcsec;
    ev.neighbour_g = nb->g;
  }
}
