// What the chart reads.
#include "chart/input.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "formats/eventrecords.h"
#include "formats/gaiafile.h"
#include "shared/failure.h"
#include "shared/freefmt.h"
#include "shared/recfile.h"
#include "time/calendar.h"

namespace chart {

namespace {
// The dates a chart can label: years -4712 to 9999.
constexpr double kFirstJd = 0.0, kLastJd = 5373484.5;
// read_events tests an event's year against these before it calls julian().
constexpr int32_t kFirstYear = -4712, kLastYear = 9999;

// Fixed-width fields come without a terminator, so the length is passed in. Only trailing blanks
// and NULs go; a field of nothing else becomes an empty string.
std::string trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}
}  // namespace

Track::Track(const std::string& path) {
  DirectFile f(path, ephem_reclen, DirectFile::Mode::Read);
  EphemHeader h = read_ephem_header(f);
  name_ = std::string(h.name, sizeof h.name);
  while (!name_.empty() && (name_.back() == ' ' || name_.back() == '\0')) name_.pop_back();
  diam_ = h.diam;
  // With numeph 2 the loop below still reads one record, so points_ is never empty once
  // construction succeeds. first() and last() rely on that.
  if (h.numeph < 2) file_error(path, "numeph is " + std::to_string(h.numeph) + ": no track to draw");
  for (int64_t n = 7; n <= int64_t(h.numeph) + 5; ++n) {
    EphemPoint p = read_ephem_point(f, n);
    // The comparisons are written as negated "in range" tests so that a NaN fails them too. A
    // positive distance also keeps the division in radius() valid.
    if (!(p.jd >= kFirstJd && p.jd <= kLastJd) || !std::isfinite(p.ra) || !(p.dec >= -90.0 && p.dec <= 90.0) ||
        !(p.rg > 0.0 && p.rg < 1e6))
      file_error(path, "record " + std::to_string(n) + ": not a point of a track (time, place or distance out of range)");
    if (!points_.empty()) {
      // Strictly increasing times are what the binary search in place() needs, and they keep its
      // interpolation divisors from being zero.
      if (!(p.jd > points_.back().jd)) file_error(path, "record " + std::to_string(n) + ": time does not increase");
      // Degrees here. Each point is shifted by whole turns to lie within half a turn of the stored
      // one before it: after 359.9, a value of 0.1 gives d = -359.8, which rounds to -1 turn, and
      // is stored as 360.1.
      double d = p.ra - points_.back().ra;  // keep the right ascension continuous
      p.ra -= 360.0 * std::round(d / 360.0);
    }
    points_.push_back(p);
  }
}

void Track::place(double jd, double& ra, double& dec, double& dist) const {
  const size_t n = points_.size();
  jd = std::clamp(jd, first(), last());
  size_t i = std::upper_bound(points_.begin(), points_.end(), jd,
                              [](double t, const EphemPoint& p) { return t < p.jd; }) - points_.begin();
  if (i == 0) i = 1;
  // At the time of the last point the search returns n, so the last interval is used. With a
  // single point i becomes 0, lo and hi are both 0, and that point is returned unchanged.
  if (i >= n) i = n - 1;
  // points i-1 and i bracket jd; take up to one more on each side
  size_t lo = i >= 2 ? i - 2 : 0;
  // With 10 points, i = 5 uses points 3 to 6, while i = 1 uses only 0 to 2 and i = 9 only 7 to 9.
  size_t hi = std::min(n - 1, i + 1);
  double r = 0, d = 0, g = 0;
  for (size_t k = lo; k <= hi; ++k) {
    // Lagrange weight of point k: 1 at its own time and 0 at the times of the others, so the curve
    // passes through every point used.
    double w = 1.0;
    for (size_t m = lo; m <= hi; ++m)
      if (m != k) w *= (jd - points_[m].jd) / (points_[k].jd - points_[m].jd);
    r += w * points_[k].ra;
    d += w * points_[k].dec;
    g += w * points_[k].rg;
  }
  ra = r * kDegRad;
  dec = d * kDegRad;
  dist = g;
}

// Reads events.tem (71-byte records) or, with apul, apul.dat (87-byte records of any asteroid;
// only those of the track's asteroid within its span are kept).
std::vector<Event> read_events(const std::string& path, bool apul, const Track& track) {
  std::vector<Event> out;
  SequentialReader reader(path);
  std::string rec;
  const size_t want = apul ? AppulseRecord::length : EventListRecord::length;
  int64_t count = 0;
  while (reader.next(rec)) {
    ++count;
    // The length is checked before unpacking, because unpack() gets a bare pointer and no size.
    if (rec.size() != want)
      file_error(path, "record " + std::to_string(count) + " is " + std::to_string(rec.size()) +
                           " bytes long, expected " + std::to_string(want));
    const auto* r = reinterpret_cast<const unsigned char*>(rec.data());
    Event e;
    if (apul) {
      const AppulseRecord a = AppulseRecord::unpack(r);
      std::string name = trimmed(a.name, sizeof a.name);
      e.strname = trimmed(a.strname, sizeof a.strname);
      e.jd = a.jds;
      e.ra = a.rastr;
      e.dec = a.decstr;
      e.vmag = a.vmag;
      e.magtype = a.magtype;
      e.catcode = std::string(a.catcode, sizeof a.catcode);
      // Records of other asteroids are dropped before the finiteness check below, so a bad place
      // in one of them does not stop the run. Both names have had trailing blanks and NULs
      // removed.
      if (name != track.name()) continue;
      if (e.jd < track.first() - 1e-9 || e.jd > track.last() + 1e-9) continue;
    } else {
      const EventListRecord ev = EventListRecord::unpack(r);
      e.catcode = std::string(ev.catcode, sizeof ev.catcode);
      e.strname = trimmed(ev.strname, sizeof ev.strname);
      e.ra = ev.rass;
      e.dec = ev.decstr;
      const int32_t iyo = ev.iyo, imoo = ev.imoo;
      const double fdays = ev.fdays;
      e.vmag = ev.vmag;
      e.magtype = ev.magtype;
      // The day may be 0 to 32, so a time slightly outside its month is accepted and carries over
      // into the neighbouring month.
      if (iyo < kFirstYear || iyo > kLastYear || imoo < 1 || imoo > 12 || !(fdays >= 0.0 && fdays <= 32.0))
        file_error(path, "record " + std::to_string(count) + ": no valid date");
      // Counts from the first of the month at 0 h: fdays 15.25 adds 14.25 days, giving the 15th at
      // 6 h.
      e.jd = julian(iyo, imoo, 1, 0, 0, 0.0) + (fdays - 1.0);
    }
    if (!std::isfinite(e.ra) || !std::isfinite(e.dec) || !std::isfinite(e.jd))
      file_error(path, "record " + std::to_string(count) + ": a place or time is not a number");
    // Numbers run over the kept events only, whereas count, used in the messages, runs over all
    // records in the file.
    e.number = static_cast<int>(out.size()) + 1;
    out.push_back(e);
  }
  for (Event& e : out) {
    track.place(e.jd, e.ast_ra, e.ast_dec, e.dist);
    e.sep = separation(e.ra, e.dec, e.ast_ra, e.ast_dec) / kArcsecRad;
    // The tangent plane is centred on the star, so x and y are the asteroid's offsets from it.
    Plane local{e.ra, e.dec};
    double x = 0, y = 0;
    local.project(e.ast_ra, e.ast_dec, x, y);
    e.side = y > 0 ? 'N' : 'S';
    // x comes first in atan2 so that the angle starts at north (+y) and grows toward +x: x = -1, y
    // = 0 gives -90, stored as 270.
    e.pa = (x == 0 && y == 0) ? 0.0 : std::atan2(x, y) / kDegRad;
    if (e.pa < 0) e.pa += 360.0;
  }
  return out;
}

std::vector<Star> read_stars(const std::string& dir, double dec_lo, double dec_hi,
                             const std::vector<std::pair<double, double>>& ra_ranges, double maglim,
                             double epoch, const std::function<bool(const Star&)>& keep) {
  std::vector<Star> stars;
  int32_t z1 = gaia_zone(std::max(dec_lo, -90.0)), z2 = gaia_zone(std::min(dec_hi, 90.0));
  for (int32_t nz = z1; nz <= z2; nz += 20) {
    std::string acc = gaia_index_name(dir, nz), cat = gaia_star_name(dir, nz);
    FreeFormatReader index(acc);
    const GaiaIndex idx = read_gaia_index(index);  // the program's reader, with its checks
    int64_t istart[96], count[96];
    for (int b = 0; b < 96; ++b) {
      istart[b] = idx.istart[b];
      count[b] = idx.count[b];
    }
    std::ifstream in(cat, std::ios::binary);
    if (!in) file_error(cat, std::string("cannot open: ") + std::strerror(errno));
    std::vector<unsigned char> buf;
    for (int b = 0; b < 96; ++b) {
      if (count[b] == 0) continue;
      // Each zone is divided into 96 bins of a quarter hour of right ascension; b = 5 covers 1.25
      // to 1.5 h.
      double blo = b / 4.0, bhi = (b + 1) / 4.0;
      bool wanted = false;
      // A bin that only touches an interval's edge is not wanted, and one met by several intervals
      // is still read once. Bins are read whole, so keep() has to do any finer selection.
      for (auto [lo, hi] : ra_ranges) wanted = wanted || (blo < hi && bhi > lo);
      if (!wanted) continue;
      buf.resize(static_cast<size_t>(count[b]) * GaiaRecord::length);
      // Record numbers start at 1, so record 1 is at byte 0.
      in.seekg(static_cast<std::streamoff>((istart[b] - 1) * int64_t(GaiaRecord::length)));
      in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
      if (in.gcount() != static_cast<std::streamsize>(buf.size()))
        file_error(cat, "records " + std::to_string(istart[b]) + " to " + std::to_string(istart[b] + count[b] - 1) +
                            " (bin " + std::to_string(b + 1) + " of " + acc + ") are beyond the end of the file");
      for (int64_t k = 0; k < count[b]; ++k) {
        GaiaRecord g = GaiaRecord::unpack(buf.data() + k * GaiaRecord::length);
        if (!(g.gmag <= maglim) || !std::isfinite(g.ra) || !std::isfinite(g.dec)) continue;
        double years = epoch - g.epoch;
        // Proper motions are in milliarcseconds a year, 3.6e6 to the degree: 3600 over 10 years
        // moves the star 0.01 degree.
        double dec = g.dec + g.decpm / 3.6e6 * years;
        double cosd = std::cos(g.dec * kDegRad);
        // The motion in right ascension is measured along the sky, hence the division by the
        // cosine; at the pole itself it is left out to avoid dividing by nearly zero.
        double ra = g.ra + (cosd > 1e-9 ? g.rapm / (3.6e6 * cosd) * years : 0.0);
        Star s{ra * kDegRad, dec * kDegRad, g.gmag, nz, istart[b] + k};
        if (keep(s)) stars.push_back(s);
      }
    }
  }
  return stars;
}

}  // namespace chart
