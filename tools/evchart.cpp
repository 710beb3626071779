// evchart: draws a chart of a run's events as an SVG file.
//
// Reads the asteroid ephemeris (ephem.tem), the run's event list (events.tem, or the appulse
// records of apul.dat with --apul) and the Gaia zone files, and draws, north up and east to the
// left (right ascension grows to the left):
//   - overview: the asteroid's track with date ticks, the catalog stars within a corridor about
//     the track down to a limiting magnitude (dot size by magnitude), every event's star circled
//     and labelled with its number, time, separation and side, a scale bar and a compass;
//   - close-up (--event N): the neighbourhood of event N with the asteroid's path and its
//     apparent disk, time ticks, the closest approach, its separation and position angle.
// The chart is drawn in the gnomonic projection of the program's standard coordinates: tse
// (positive toward decreasing right ascension) to the right and eta (north) up.
//
// The star places are the catalog places moved along their proper motions to the chart's epoch
// (no parallax: at most a few milliarcseconds); the event's own star is drawn at the place the
// program used. The separation and side shown for an event are recomputed from the track of
// ephem.tem interpolated at the event's time (cubic through the four nearest points).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/gaiafile.h"
#include "driver/ephemfile.h"
#include "precise/sidecar.h"
#include "shared/failure.h"
#include "shared/freefmt.h"
#include "shared/params.h"
#include "shared/recfile.h"
#include "time/calendar.h"

namespace {

constexpr double kDegRad = 0.017453292519943295;
constexpr double kArcsecRad = kDegRad / 3600.0;
constexpr double kAuKm = 149597870.6911;
constexpr const char* kProgram = "evchart";

const char* kUsage =
    "usage: evchart [options]\n"
    "Draws an SVG chart of the events of a run: the asteroid's track with date ticks, the Gaia\n"
    "stars of the corridor about the track (dot size by magnitude), each event's star circled and\n"
    "labelled with its number, time (E.T.), separation and side. North is up, east is LEFT (right\n"
    "ascension grows to the left).\n"
    "\n"
    "options:\n"
    "  --ephem FILE      asteroid ephemeris (default ephem.tem)\n"
    "  --events FILE     event list of the run (default events.tem)\n"
    "  --apul FILE       take the events from this appulse file (apul.dat) instead; only the\n"
    "                    records of the asteroid of the ephemeris within its span are drawn\n"
    "  --gaia DIR        directory of the Gaia zone files, as GAIA_CAT (default: $GAIA_CAT; the\n"
    "                    working directory when unset); DIR is used as a prefix, end it with '/'\n"
    "  --no-stars        draw no catalog stars (no zone files needed)\n"
    "  --mag LIMIT       faintest magnitude of the stars drawn (default 18)\n"
    "  --corridor ARCSEC half-width of the corridor of stars drawn about the track (default 600,\n"
    "                    the smallest margin of the program's search box)\n"
    "  --event N         close-up of event N (numbered from 1 in the order of the file);\n"
    "                    --event closest: the event of the smallest separation\n"
    "  --field ARCSEC    half-width of the close-up field (default: from the separation, >= 20)\n"
    "  --title TEXT      title line (default: the asteroid's name and the span)\n"
    "  -o, --out FILE    SVG file to write (default chart.svg); written under a temporary name\n"
    "                    and renamed when complete\n"
    "  -h, --help        this text\n"
    "\n"
    "Render to PNG, for example:  rsvg-convert -o chart.png chart.svg\n";

struct Options {
  std::string ephem = "ephem.tem";
  std::string events = "events.tem";
  bool apul = false;
  std::string gaia;
  bool gaia_set = false;
  bool stars = true;
  double mag = 18.0;
  double corridor = 600.0;
  int event = 0;  // 0: overview; -1: the event of smallest separation
  double field = 0.0;
  std::string title;
  std::string out = "chart.svg";
};

[[noreturn]] void usage_error(const std::string& what) {
  throw RunEnd(RunEnd::Channel::Diagnostic, what + " (see evchart --help)", 2);
}

double number_arg(const std::string& opt, const char* text) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v)) usage_error(opt + ": not a number: " + text);
  return v;
}

// Parses the command line into opts; returns false when --help was given.
bool parse_options(int argc, char** argv, Options& opts) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") return false;
    else if (a == "--ephem") opts.ephem = value();
    else if (a == "--events") { opts.events = value(); opts.apul = false; }
    else if (a == "--apul") { opts.events = value(); opts.apul = true; }
    else if (a == "--gaia") { opts.gaia = value(); opts.gaia_set = true; }
    else if (a == "--no-stars") opts.stars = false;
    else if (a == "--mag") opts.mag = number_arg(a, value());
    else if (a == "--corridor") {
      opts.corridor = number_arg(a, value());
      if (opts.corridor <= 0) usage_error("--corridor must be positive");
    } else if (a == "--event") {
      std::string v = value();
      if (v == "closest") {
        opts.event = -1;
        continue;
      }
      double n = number_arg(a, v.c_str());
      if (n < 1 || n != std::floor(n)) usage_error("--event needs a whole number from 1");
      opts.event = static_cast<int>(n);
    } else if (a == "--field") {
      opts.field = number_arg(a, value());
      if (opts.field <= 0) usage_error("--field must be positive");
    } else if (a == "--title") opts.title = value();
    else if (a == "-o" || a == "--out") opts.out = value();
    else usage_error("unknown option " + a);
  }
  if (!opts.gaia_set) {
    const char* env = std::getenv("GAIA_CAT");
    opts.gaia = env ? env : "";
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Geometry

struct Vec3 {
  double x, y, z;
};

Vec3 unit_vector(double ra, double dec) {
  return {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
}

// Angle between two directions given by right ascension and declination, radians in and out.
double separation(double ra1, double dec1, double ra2, double dec2) {
  Vec3 a = unit_vector(ra1, dec1), b = unit_vector(ra2, dec2);
  Vec3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  return std::atan2(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z), a.x * b.x + a.y * b.y + a.z * b.z);
}

// The gnomonic projection of the program's standard coordinates about a tangent point.
//   ra0, dec0: tangent point, radians
// project(): right ascension and declination (radians) in; tse (positive toward decreasing right
// ascension) and eta (positive north), radians, out; false for a point 90 degrees or more away.
struct Plane {
  double ra0 = 0.0, dec0 = 0.0;
  bool project(double ra, double dec, double& tse, double& eta) const {
    double a = ra - ra0;
    double s = std::sin(dec), c = std::cos(dec);
    double d = std::cos(dec0) * c * std::cos(a) + std::sin(dec0) * s;
    if (d <= 1e-6) return false;
    tse = -(c * std::sin(a)) / d;
    eta = (s * std::cos(dec0) - c * std::sin(dec0) * std::cos(a)) / d;
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// The asteroid's track

class Track {
 public:
  // Reads the header and points 7 to numeph + 5 of an ephem.tem file.
  explicit Track(const std::string& path) {
    DirectFile f(path, ephem_reclen, DirectFile::Mode::Read);
    EphemHeader h = read_ephem_header(f);
    name_ = std::string(h.name, sizeof h.name);
    while (!name_.empty() && (name_.back() == ' ' || name_.back() == '\0')) name_.pop_back();
    diam_ = h.diam;
    if (h.numeph < 2) file_error(path, "numeph is " + std::to_string(h.numeph) + ": no track to draw");
    for (int64_t n = 7; n <= int64_t(h.numeph) + 5; ++n) {
      EphemPoint p = read_ephem_point(f, n);
      if (!points_.empty()) {
        if (!(p.jd > points_.back().jd)) file_error(path, "record " + std::to_string(n) + ": time does not increase");
        double d = p.ra - points_.back().ra;  // keep the right ascension continuous
        p.ra -= 360.0 * std::round(d / 360.0);
      }
      points_.push_back(p);
    }
  }

  const std::string& name() const { return name_; }
  double diam() const { return diam_; }
  const std::vector<EphemPoint>& points() const { return points_; }
  double first() const { return points_.front().jd; }
  double last() const { return points_.back().jd; }

  // Place of the asteroid at Julian date jd (clamped to the span): right ascension and declination
  // in radians (right ascension continuous along the track), geocentric distance in AU. Cubic
  // through the four nearest points (three or two at the ends).
  void place(double jd, double& ra, double& dec, double& dist) const {
    const size_t n = points_.size();
    jd = std::clamp(jd, first(), last());
    size_t i = std::upper_bound(points_.begin(), points_.end(), jd,
                                [](double t, const EphemPoint& p) { return t < p.jd; }) - points_.begin();
    if (i == 0) i = 1;
    if (i >= n) i = n - 1;
    // points i-1 and i bracket jd; take up to one more on each side
    size_t lo = i >= 2 ? i - 2 : 0;
    size_t hi = std::min(n - 1, i + 1);
    double r = 0, d = 0, g = 0;
    for (size_t k = lo; k <= hi; ++k) {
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

  // Apparent radius of the asteroid at distance dist (AU), radians.
  double radius(double dist) const { return diam_ / (2.0 * kAuKm * dist); }

 private:
  std::string name_;
  double diam_ = 0.0;
  std::vector<EphemPoint> points_;
};

// ---------------------------------------------------------------------------------------------
// Events

struct Event {
  int number = 0;           // from 1, in file order
  std::string catcode;      // "GA  " or "HP  "
  std::string strname;      // star identifier
  double jd = 0.0;          // event time, Julian date (E.T.)
  double ra = 0.0, dec = 0.0;  // star place used by the program, radians
  double vmag = 0.0;
  char magtype = ' ';
  // from the track at jd
  double ast_ra = 0.0, ast_dec = 0.0, dist = 0.0;
  double sep = 0.0;         // arcseconds
  double pa = 0.0;          // degrees, from star to asteroid, 0 north, 90 toward decreasing RA
  char side = 'N';
};

std::string trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Reads events.tem (71-byte records) or, with apul, apul.dat (87-byte records of any asteroid;
// only those of the track's asteroid within its span are kept).
std::vector<Event> read_events(const std::string& path, bool apul, const Track& track) {
  std::vector<Event> out;
  SequentialReader reader(path);
  std::string rec;
  const size_t want = apul ? 87 : 71;
  int64_t count = 0;
  while (reader.next(rec)) {
    ++count;
    if (rec.size() != want)
      file_error(path, "record " + std::to_string(count) + " is " + std::to_string(rec.size()) +
                           " bytes long, expected " + std::to_string(want));
    const char* r = rec.data();
    Event e;
    if (apul) {
      std::string name = trimmed(r, 25);
      e.strname = trimmed(r + 25, 13);
      e.jd = get_field<double>(r, 38);
      e.ra = get_field<double>(r, 46);
      e.dec = get_field<double>(r, 54);
      e.vmag = get_field<float>(r, 78);
      e.magtype = r[82];
      e.catcode = std::string(r + 83, 4);
      if (name != track.name()) continue;
      if (e.jd < track.first() - 1e-9 || e.jd > track.last() + 1e-9) continue;
    } else {
      e.catcode = std::string(r, 4);
      e.strname = trimmed(r + 4, 13);
      e.ra = get_field<double>(r, 17);
      e.dec = get_field<double>(r, 25);
      int32_t iyo = get_field<int32_t>(r, 33);
      int32_t imoo = get_field<int32_t>(r, 37);
      double fdays = get_field<double>(r, 41);
      e.vmag = get_field<float>(r, 49);
      e.magtype = r[53];
      if (imoo < 1 || imoo > 12 || !std::isfinite(fdays))
        file_error(path, "record " + std::to_string(count) + ": no valid date");
      e.jd = julian(iyo, imoo, 1, 0, 0, 0.0) + (fdays - 1.0);
    }
    if (!std::isfinite(e.ra) || !std::isfinite(e.dec) || !std::isfinite(e.jd))
      file_error(path, "record " + std::to_string(count) + ": a place or time is not a number");
    e.number = static_cast<int>(out.size()) + 1;
    out.push_back(e);
  }
  for (Event& e : out) {
    track.place(e.jd, e.ast_ra, e.ast_dec, e.dist);
    e.sep = separation(e.ra, e.dec, e.ast_ra, e.ast_dec) / kArcsecRad;
    Plane local{e.ra, e.dec};
    double x = 0, y = 0;
    local.project(e.ast_ra, e.ast_dec, x, y);
    e.side = y > 0 ? 'N' : 'S';
    e.pa = (x == 0 && y == 0) ? 0.0 : std::atan2(x, y) / kDegRad;
    if (e.pa < 0) e.pa += 360.0;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Stars of the Gaia zones

struct Star {
  double ra, dec;  // radians, at the chart's epoch
  double mag;
  int32_t zone;
  int64_t record;  // from 1
};

// Years from J2000.0 of a Julian date.
double julian_year(double jd) { return 2000.0 + (jd - 2451545.0) / 365.25; }

// Reads the stars of the zones covering declinations dec_lo..dec_hi (degrees) whose right
// ascension (hours) lies in one of the intervals [lo, hi) given (0 <= lo < hi <= 24), brighter than
// maglim, moved to epoch (years) along their proper motions; keep() decides on each.
template <typename Keep>
std::vector<Star> read_stars(const std::string& dir, double dec_lo, double dec_hi,
                             const std::vector<std::pair<double, double>>& ra_ranges, double maglim,
                             double epoch, Keep keep) {
  std::vector<Star> stars;
  int32_t z1 = gaia_zone(std::max(dec_lo, -90.0)), z2 = gaia_zone(std::min(dec_hi, 90.0));
  for (int32_t nz = z1; nz <= z2; nz += 20) {
    std::string acc = gaia_index_name(dir, nz), cat = gaia_star_name(dir, nz);
    FreeFormatReader index(acc);
    int64_t istart[96], count[96];
    for (int b = 0; b < 96; ++b) {
      std::vector<std::string> v = index.read(3);
      if (v.size() < 3) file_error(acc, "line " + std::to_string(index.line()) + ": fewer than 3 values");
      istart[b] = index.to_int(v[1]);
      count[b] = index.to_int(v[2]);
      if (count[b] < 0 || (count[b] > 0 && istart[b] < 1))
        file_error(acc, "line " + std::to_string(index.line()) + ": bad record range");
    }
    std::ifstream in(cat, std::ios::binary);
    if (!in) file_error(cat, std::string("cannot open: ") + std::strerror(errno));
    std::vector<unsigned char> buf;
    for (int b = 0; b < 96; ++b) {
      if (count[b] == 0) continue;
      double blo = b / 4.0, bhi = (b + 1) / 4.0;
      bool wanted = false;
      for (auto [lo, hi] : ra_ranges) wanted = wanted || (blo < hi && bhi > lo);
      if (!wanted) continue;
      buf.resize(static_cast<size_t>(count[b]) * GaiaRecord::length);
      in.seekg(static_cast<std::streamoff>((istart[b] - 1) * int64_t(GaiaRecord::length)));
      in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
      if (in.gcount() != static_cast<std::streamsize>(buf.size()))
        file_error(cat, "records " + std::to_string(istart[b]) + " to " + std::to_string(istart[b] + count[b] - 1) +
                            " (bin " + std::to_string(b + 1) + " of " + acc + ") are beyond the end of the file");
      for (int64_t k = 0; k < count[b]; ++k) {
        GaiaRecord g = GaiaRecord::unpack(buf.data() + k * GaiaRecord::length);
        if (!(g.gmag <= maglim) || !std::isfinite(g.ra) || !std::isfinite(g.dec)) continue;
        double years = epoch - g.epoch;
        double dec = g.dec + g.decpm / 3.6e6 * years;
        double cosd = std::cos(g.dec * kDegRad);
        double ra = g.ra + (cosd > 1e-9 ? g.rapm / (3.6e6 * cosd) * years : 0.0);
        Star s{ra * kDegRad, dec * kDegRad, g.gmag, nz, istart[b] + k};
        if (keep(s)) stars.push_back(s);
      }
    }
  }
  return stars;
}

// Right-ascension intervals (hours, within 0..24) covering ra_min..ra_max (radians, any range).
std::vector<std::pair<double, double>> ra_intervals(double ra_min, double ra_max) {
  double lo = ra_min / (15.0 * kDegRad), hi = ra_max / (15.0 * kDegRad);
  if (hi - lo >= 24.0) return {{0.0, 24.0}};
  double shift = 24.0 * std::floor(lo / 24.0);
  lo -= shift;
  hi -= shift;
  if (hi <= 24.0) return {{lo, hi}};
  return {{lo, 24.0}, {0.0, hi - 24.0}};
}

// ---------------------------------------------------------------------------------------------
// SVG output

std::string esc(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '&') o += "&amp;";
    else if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '"') o += "&quot;";
    else o += c;
  }
  return o;
}

std::string num(double v, int decimals = 1) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

struct Box {
  double x0, y0, x1, y1;
  bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Approximate extent of a text in DejaVu Sans: width per character relative to the font size.
double text_width(const std::string& s, double size) {
  size_t chars = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++chars;  // count UTF-8 characters
  return chars * size * 0.62;
}

// Places text labels next to anchor points so that they overlap neither each other nor the
// obstacles (track, ticks, stars of interest), trying ever larger offsets around the anchor.
class LabelPlacer {
 public:
  explicit LabelPlacer(Box area) : area_(area) {}
  void block(const Box& b) { boxes_.push_back(b); }
  void block_point(double x, double y, double r) { points_.push_back({x - r, y - r, x + r, y + r}); }

  // Position (x of the text start, y of the baseline) for a text of the size given next to
  // (ax, ay), preferring the direction (dx, dy) (a unit vector). Returns false when no free place
  // was found (the label then goes at the first candidate).
  bool place(double ax, double ay, double dx, double dy, const std::string& text, double size, double& tx,
             double& ty) {
    const double w = text_width(text, size), h = size * 1.15;
    const double dists[] = {12, 20, 30, 42, 56, 72, 90, 110, 135, 165, 200, 240};
    const double base = std::atan2(dy, dx);
    const double turns[] = {0, 3.14159265, 0.5, -0.5, 2.64, -2.64, 1.0, -1.0, 2.14, -2.14, 1.5708, -1.5708};
    bool first = true;
    double fx = 0, fy = 0;
    for (double d : dists) {
      for (double t : turns) {
        double cx = ax + d * std::cos(base + t), cy = ay + d * std::sin(base + t);
        // the label's box is anchored at its side nearest to the anchor point
        double x0 = cx - w * 0.5 * (1.0 - std::clamp((cx - ax) / (d * 0.7), -1.0, 1.0));
        double y0 = cy - h * 0.5 * (1.0 - std::clamp((cy - ay) / (d * 0.7), -1.0, 1.0));
        Box b{x0 - 2, y0 - 1, x0 + w + 2, y0 + h + 1};
        if (first) {
          fx = x0;
          fy = y0;
          first = false;
        }
        if (b.x0 < area_.x0 || b.x1 > area_.x1 || b.y0 < area_.y0 || b.y1 > area_.y1) continue;
        bool free = true;
        for (const Box& o : boxes_) free = free && !b.overlaps(o);
        for (const Box& o : points_) free = free && !b.overlaps(o);
        if (!free) continue;
        boxes_.push_back(b);
        tx = x0;
        ty = y0 + size * 0.9;
        return true;
      }
    }
    tx = fx;
    ty = fy + size * 0.9;
    boxes_.push_back({fx, fy, fx + w, fy + h});
    return false;
  }

 private:
  Box area_;
  std::vector<Box> boxes_;
  std::vector<Box> points_;
};

// A nice length for a scale bar of about `target` units: 1, 2, 5 times a power of ten, or a
// multiple of 15 or 30 for minutes.
double nice_length(double target) {
  const double steps[] = {1, 2, 5, 10, 15, 20, 30, 60, 120, 180, 300, 600, 1200, 1800, 3600};
  double best = steps[0];
  double p = 1.0;
  while (target / p >= 3600) p *= 10;
  while (target / p < 1 && p > 1e-6) p /= 10;
  for (double s : steps)
    if (s * p <= target) best = s * p;
  return best;
}

std::string date_text(double jd, bool with_year, bool with_time) {
  int32_t y, m, d, h, mi;
  double s;
  calen(jd + 0.5 / 1440.0, y, m, d, h, mi, s);  // rounded to the minute
  char b[64];
  const char* mon = month_name(m) + 1;
  if (with_year && with_time) std::snprintf(b, sizeof b, "%d %s %d %02d:%02d", y, mon, d, h, mi);
  else if (with_year) std::snprintf(b, sizeof b, "%d %s %d", y, mon, d);
  else if (with_time) std::snprintf(b, sizeof b, "%s %d %02d:%02d", mon, d, h, mi);
  else std::snprintf(b, sizeof b, "%s %d", mon, d);
  return b;
}

std::string time_text(double jd, bool seconds) {
  int32_t y, m, d, h, mi;
  double s;
  calen(jd + (seconds ? 0.5 / 86400.0 : 0.5 / 1440.0), y, m, d, h, mi, s);
  char b[32];
  if (seconds) std::snprintf(b, sizeof b, "%02d:%02d:%02d", h, mi, static_cast<int>(s));
  else std::snprintf(b, sizeof b, "%02d:%02d", h, mi);
  return b;
}

// Dot radius (pixels) of a star of magnitude mag, faint limit maglim; scale for the chart kind.
double dot_radius(double mag, double maglim, double scale) {
  double r = (0.55 + 0.42 * (maglim - mag)) * scale;
  return std::clamp(r, 0.45 * scale, 7.0 * scale);
}

class Svg {
 public:
  Svg(double w, double h) : w_(w), h_(h) {}
  void set_height(double h) { h_ = h; }
  std::ostringstream& raw() { return s_; }
  void text(double x, double y, const std::string& t, double size, const std::string& extra = "") {
    s_ << "<text x=\"" << num(x) << "\" y=\"" << num(y) << "\" font-size=\"" << num(size) << "\"" << extra << ">"
       << esc(t) << "</text>\n";
  }
  void line(double x0, double y0, double x1, double y1, const std::string& style) {
    s_ << "<line x1=\"" << num(x0) << "\" y1=\"" << num(y0) << "\" x2=\"" << num(x1) << "\" y2=\"" << num(y1)
       << "\" " << style << "/>\n";
  }
  void circle(double x, double y, double r, const std::string& style) {
    s_ << "<circle cx=\"" << num(x, 2) << "\" cy=\"" << num(y, 2) << "\" r=\"" << num(r, 2) << "\" " << style
       << "/>\n";
  }
  std::string finish() {
    std::ostringstream head;
    head << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(w_, 0) << "\" height=\"" << num(h_, 0)
         << "\" viewBox=\"0 0 " << num(w_, 0) << " " << num(h_, 0) << "\" font-family=\"DejaVu Sans, sans-serif\">\n"
         << "<rect x=\"0\" y=\"0\" width=\"" << num(w_, 0) << "\" height=\"" << num(h_, 0) << "\" fill=\"white\"/>\n";
    return head.str() + s_.str() + "</svg>\n";
  }
  double width() const { return w_; }
  double height() const { return h_; }

 private:
  double w_, h_;
  std::ostringstream s_;
};

// Writes text to path through a temporary name in the same directory, renamed when complete.
void write_atomically(const std::string& path, const std::string& text) {
  std::string tmpl = path + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) file_error(path, std::string("cannot create a temporary file beside it: ") + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(name.data());
      file_error(path, std::string("write failed: ") + std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  fchmod(fd, 0644);
  if (::close(fd) != 0 || std::rename(name.data(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(name.data());
    file_error(path, std::string("cannot write: ") + std::strerror(e));
  }
}

// Maps standard coordinates (radians) to pixels: x = ox + tse * scale, y = oy - eta * scale.
struct Frame {
  double ox, oy, scale;
  double px(double tse) const { return ox + tse * scale; }
  double py(double eta) const { return oy - eta * scale; }
};

// North arrow and east arrow (east points LEFT) with their letters, at (x, y).
void compass(Svg& svg, double x, double y) {
  const std::string st = "stroke=\"#333\" stroke-width=\"1.5\"";
  svg.line(x, y, x, y - 36, st);
  svg.line(x, y, x - 36, y, st);
  svg.raw() << "<path d=\"M " << num(x) << " " << num(y - 42) << " l -5 9 l 10 0 z\" fill=\"#333\"/>\n";
  svg.raw() << "<path d=\"M " << num(x - 42) << " " << num(y) << " l 9 -5 l 0 10 z\" fill=\"#333\"/>\n";
  svg.text(x - 5, y - 46, "N", 14, " font-weight=\"bold\" fill=\"#333\"");
  svg.text(x - 60, y + 5, "E", 14, " font-weight=\"bold\" fill=\"#333\"");
}

// Scale bar of `length_px` pixels labelled `label`, starting at (x, y).
void scale_bar(Svg& svg, double x, double y, double length_px, const std::string& label) {
  const std::string st = "stroke=\"black\" stroke-width=\"2\"";
  svg.line(x, y, x + length_px, y, st);
  svg.line(x, y - 5, x, y + 5, st);
  svg.line(x + length_px, y - 5, x + length_px, y + 5, st);
  svg.text(x + length_px / 2 - text_width(label, 13) / 2, y - 9, label, 13);
}

// Legend of dot sizes at (x, y), for the magnitudes up to maglim.
void magnitude_legend(Svg& svg, double x, double y, double maglim, double dot_scale) {
  svg.text(x, y + 4, "G mag:", 12);
  double cx = x + 50;
  for (double m = std::floor(maglim) - 6; m <= maglim + 1e-9; m += 2) {
    double r = dot_radius(m, maglim, dot_scale);
    svg.circle(cx + r, y, r, "fill=\"black\"");
    std::string t = num(m, 0);
    svg.text(cx + 2 * r + 4, y + 4, t, 12);
    cx += 2 * r + 10 + text_width(t, 12) + 8;
  }
}

std::string arcsec_text(double v) { return num(v, v < 9.95 ? 2 : 1) + "\u2033"; }

// ---------------------------------------------------------------------------------------------
// Overview chart

std::string overview(const Options& opts, const Track& track, const std::vector<Event>& events) {
  const auto& pts = track.points();
  double ramin = 1e9, ramax = -1e9, decmin = 1e9, decmax = -1e9;
  for (const auto& p : pts) {
    ramin = std::min(ramin, p.ra);
    ramax = std::max(ramax, p.ra);
    decmin = std::min(decmin, p.dec);
    decmax = std::max(decmax, p.dec);
  }
  Plane plane{0.5 * (ramin + ramax) * kDegRad, 0.5 * (decmin + decmax) * kDegRad};
  // the track, densely, in standard coordinates
  std::vector<std::pair<double, double>> dense;
  const double t0 = track.first(), t1 = track.last();
  const int nd = std::max<int>(200, static_cast<int>(pts.size()) * 8);
  for (int k = 0; k <= nd; ++k) {
    double ra, dec, dist, x, y;
    track.place(t0 + (t1 - t0) * k / nd, ra, dec, dist);
    if (!plane.project(ra, dec, x, y)) file_error(opts.ephem, "the track spans more than a hemisphere");
    dense.push_back({x, y});
  }
  const double corr = opts.corridor * kArcsecRad;
  double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
  for (auto [x, y] : dense) {
    xmin = std::min(xmin, x - corr);
    xmax = std::max(xmax, x + corr);
    ymin = std::min(ymin, y - corr);
    ymax = std::max(ymax, y + corr);
  }
  // frame: at most 1800 x 1000 pixels of plot, at least 1000 x 560, one scale for both axes
  const double maxw = 1800, maxh = 1000, minw = 1000, minh = 560;
  double scale = std::min(maxw / (xmax - xmin), maxh / (ymax - ymin));
  double pw = std::max(minw, (xmax - xmin) * scale), ph = std::max(minh, (ymax - ymin) * scale);
  const double left = 40, top = 70, bottom = 110;
  Svg svg(pw + 2 * left, ph + top + bottom);
  Frame fr{left + pw / 2 - 0.5 * (xmin + xmax) * scale, top + ph / 2 + 0.5 * (ymin + ymax) * scale, scale};
  Box area{left, top, left + pw, top + ph};

  // stars of the corridor
  std::vector<Star> stars;
  const double tmid = 0.5 * (t0 + t1);
  if (opts.stars) {
    double margin = corr / kDegRad;  // degrees
    double cosd = std::max(0.05, std::cos(std::max(std::fabs(decmin), std::fabs(decmax)) * kDegRad + corr));
    auto ranges = ra_intervals((ramin - margin / cosd) * kDegRad, (ramax + margin / cosd) * kDegRad);
    const double corr2 = corr * corr;
    stars = read_stars(opts.gaia, decmin - margin - 0.01, decmax + margin + 0.01, ranges, opts.mag,
                       julian_year(tmid), [&](const Star& s) {
                         double x, y;
                         if (!plane.project(s.ra, s.dec, x, y)) return false;
                         for (size_t k = 0; k + 1 < dense.size(); ++k) {
                           auto [ax, ay] = dense[k];
                           auto [bx, by] = dense[k + 1];
                           double vx = bx - ax, vy = by - ay, l2 = vx * vx + vy * vy;
                           double u = l2 > 0 ? std::clamp(((x - ax) * vx + (y - ay) * vy) / l2, 0.0, 1.0) : 0.0;
                           double ex = ax + u * vx - x, ey = ay + u * vy - y;
                           if (ex * ex + ey * ey <= corr2) return true;
                         }
                         return false;
                       });
  }

  // corridor band, track
  std::ostringstream path;
  for (size_t k = 0; k < dense.size(); ++k)
    path << (k ? " L " : "M ") << num(fr.px(dense[k].first)) << " " << num(fr.py(dense[k].second));
  svg.raw() << "<path d=\"" << path.str() << "\" fill=\"none\" stroke=\"#dde8f4\" stroke-width=\""
            << num(2 * corr * scale) << "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
  const double dot_scale = 0.8;
  svg.raw() << "<g fill=\"black\">\n";
  for (const Star& s : stars) {
    double x, y;
    if (!plane.project(s.ra, s.dec, x, y)) continue;
    svg.circle(fr.px(x), fr.py(y), dot_radius(s.mag, opts.mag, dot_scale), "");
  }
  svg.raw() << "</g>\n";
  svg.raw() << "<path d=\"" << path.str() << "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.6\"/>\n";

  LabelPlacer placer(area);
  for (size_t k = 0; k < dense.size(); k += 1) placer.block_point(fr.px(dense[k].first), fr.py(dense[k].second), 4);
  for (const Event& e : events) {
    double x, y;
    if (plane.project(e.ra, e.dec, x, y)) placer.block_point(fr.px(x), fr.py(y), 9);
  }

  // date ticks: every day at 0 h, labels every `every` days
  double len_px = 0;
  for (size_t k = 0; k + 1 < dense.size(); ++k)
    len_px += std::hypot(dense[k + 1].first - dense[k].first, dense[k + 1].second - dense[k].second) * scale;
  double px_per_day = len_px / std::max(1e-9, t1 - t0);
  const int choices[] = {1, 2, 5, 10, 15, 30, 60, 120, 365};
  int every = choices[std::size(choices) - 1];
  for (int c : choices)
    if (c * px_per_day >= 70) { every = c; break; }
  int tick_every = px_per_day >= 6 ? 1 : every;
  double first_day = std::ceil(t0 - 0.5) + 0.5;
  bool year_done = false;
  std::vector<std::pair<double, double>> tick_label_at;
  for (double jd = first_day; jd <= t1 + 1e-9; jd += tick_every) {
    double ra, dec, dist, x, y, ra2, dec2, x2, y2;
    track.place(jd, ra, dec, dist);
    track.place(std::min(t1, jd + 0.01) == jd ? jd - 0.01 : jd + 0.01, ra2, dec2, dist);
    if (!plane.project(ra, dec, x, y) || !plane.project(ra2, dec2, x2, y2)) continue;
    double dx = fr.px(x2) - fr.px(x), dy = fr.py(y2) - fr.py(y), l = std::hypot(dx, dy);
    if (l == 0) continue;
    double nx = -dy / l, ny = dx / l;  // normal to the track
    long day = std::lround(jd - first_day);
    bool labelled = day % every == 0;
    double tl = labelled ? 9 : 5;
    svg.line(fr.px(x) - nx * tl, fr.py(y) - ny * tl, fr.px(x) + nx * tl, fr.py(y) + ny * tl,
             "stroke=\"#1f5fbf\" stroke-width=\"1.4\"");
    if (labelled) {
      std::string t = date_text(jd, !year_done, false);
      year_done = true;
      double tx, ty;
      placer.place(fr.px(x), fr.py(y), ny > 0 ? nx : -nx, ny > 0 ? ny : -ny, t, 13, tx, ty);
      svg.text(tx, ty, t, 13, " fill=\"#1f5fbf\"");
    }
  }

  // events: labelled in full when every label finds a free place, else by number with a table
  // of the events below the chart
  struct Spot {
    double ex, ey, dx, dy;
    bool shown;
  };
  std::vector<Spot> spots;
  for (const Event& e : events) {
    double x, y, ra, dec, dist, ax, ay;
    Spot sp{0, 0, 0, -1, plane.project(e.ra, e.dec, x, y)};
    if (sp.shown) {
      sp.ex = fr.px(x);
      sp.ey = fr.py(y);
      // prefer the side away from the track
      track.place(e.jd, ra, dec, dist);
      double dx = 0, dy = 0, l = 0;
      if (plane.project(ra, dec, ax, ay)) {
        dx = sp.ex - fr.px(ax);
        dy = sp.ey - fr.py(ay);
        l = std::hypot(dx, dy);
      }
      if (l > 1e-6) {
        sp.dx = dx / l;
        sp.dy = dy / l;
      }
    }
    spots.push_back(sp);
  }
  auto full_label = [&](const Event& e) {
    return std::to_string(e.number) + ": " + date_text(e.jd, false, true) + "  " + arcsec_text(e.sep) + " " + e.side;
  };
  std::vector<std::array<double, 2>> at(events.size());
  bool full = true;
  {
    LabelPlacer trial = placer;
    for (size_t k = 0; k < events.size() && full; ++k)
      if (spots[k].shown)
        full = trial.place(spots[k].ex, spots[k].ey, spots[k].dx, spots[k].dy, full_label(events[k]), 12, at[k][0],
                           at[k][1]);
    if (full) placer = trial;
  }
  const double label_size = full ? 12 : 11;
  for (size_t k = 0; k < events.size(); ++k) {
    const Spot& sp = spots[k];
    if (!sp.shown) continue;
    svg.circle(sp.ex, sp.ey, 7, "fill=\"none\" stroke=\"#d01010\" stroke-width=\"1.6\"");
    std::string t = full ? full_label(events[k]) : std::to_string(events[k].number);
    double tx = at[k][0], ty = at[k][1];
    if (!full) placer.place(sp.ex, sp.ey, sp.dx, sp.dy, t, label_size, tx, ty);
    double w = text_width(t, label_size);
    double cx = std::clamp(sp.ex, tx, tx + w), cy = std::clamp(sp.ey, ty - label_size * 0.8, ty + 2);
    double d = std::hypot(cx - sp.ex, cy - sp.ey);
    if (d > 10)
      svg.line(sp.ex + (cx - sp.ex) * 7 / d, sp.ey + (cy - sp.ey) * 7 / d, cx, cy,
               "stroke=\"#d01010\" stroke-width=\"0.6\"");
    svg.text(tx, ty, t, label_size, " fill=\"#a00000\"");
  }
  if (!full) {
    const double colw = 215, rowh = 16;
    const int cols = std::max(1, static_cast<int>(pw / colw));
    const int rows = (static_cast<int>(events.size()) + cols - 1) / cols;
    const double y0 = top + ph + bottom + 10;
    svg.text(left, y0, "Events (time E.T., separation, side: N/S = the asteroid passes north/south of the star)", 13,
             " font-weight=\"bold\"");
    for (size_t k = 0; k < events.size(); ++k) {
      int c = static_cast<int>(k) / rows, r = static_cast<int>(k) % rows;
      svg.text(left + c * colw, y0 + 22 + r * rowh, full_label(events[k]), 12,
               " font-family=\"DejaVu Sans Mono, monospace\" fill=\"#a00000\"");
    }
    svg.set_height(y0 + 22 + rows * rowh + 20);
  }

  // title, legend, scale bar, compass
  std::string title = opts.title;
  if (title.empty())
    title = track.name() + ": " + date_text(t0, true, false) + " to " + date_text(t1, true, false) + " (E.T.)";
  svg.text(left, 30, title, 20, " font-weight=\"bold\"");
  std::string sub = std::to_string(events.size()) + " events;  " +
                    (opts.stars ? std::to_string(stars.size()) + " stars to G " + num(opts.mag, 1) + " within " +
                                      num(opts.corridor, 0) + "\u2033 of the track (shaded);  "
                                : std::string()) +
                    "events circled, labelled with number, time (E.T.), separation, side (N/S: asteroid passes north/south)";
  svg.text(left, 52, sub, 13, " fill=\"#333\"");
  double sb_arcmin = nice_length(0.2 * pw / scale / kArcsecRad / 60.0);
  std::string sb_label = sb_arcmin >= 60 && std::fmod(sb_arcmin, 60) == 0 ? num(sb_arcmin / 60, 0) + "\u00b0"
                                                                          : num(sb_arcmin, 0) + "\u2032";
  double yb = top + ph + 55;
  const double sb_px = sb_arcmin * 60 * kArcsecRad * scale;
  scale_bar(svg, left + 10, yb, sb_px, sb_label);
  if (opts.stars) magnitude_legend(svg, left + sb_px + 60, yb - 4, opts.mag, dot_scale);
  svg.text(left + 10, yb + 30, "North up, east left (gnomonic projection, tangent point at the track's centre)",
           12, " fill=\"#333\"");
  compass(svg, left + pw - 20, top + ph + 75);
  svg.raw() << "<rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(pw) << "\" height=\""
            << num(ph) << "\" fill=\"none\" stroke=\"#888\" stroke-width=\"1\"/>\n";
  return svg.finish();
}

// ---------------------------------------------------------------------------------------------
// Close-up of one event

std::string closeup(const Options& opts, const Track& track, const Event& e) {
  Plane plane{e.ra, e.dec};
  // closest approach on the interpolated track near the event time
  auto sep_at = [&](double jd) {
    double ra, dec, dist;
    track.place(jd, ra, dec, dist);
    return separation(e.ra, e.dec, ra, dec);
  };
  double a = e.jd - 0.02, b = e.jd + 0.02;
  for (int it = 0; it < 100; ++it) {  // golden-section search for the minimum
    double c = b - (b - a) * 0.6180339887498949, d = a + (b - a) * 0.6180339887498949;
    if (sep_at(c) < sep_at(d)) b = d;
    else a = c;
  }
  const double tca = 0.5 * (a + b);
  double cra, cdec, cdist, cx = 0, cy = 0;
  track.place(tca, cra, cdec, cdist);
  plane.project(cra, cdec, cx, cy);
  const double sep_ca = separation(e.ra, e.dec, cra, cdec) / kArcsecRad;
  double pa = (cx == 0 && cy == 0) ? 0.0 : std::atan2(cx, cy) / kDegRad;
  if (pa < 0) pa += 360.0;
  const double radius = track.radius(cdist) / kArcsecRad;  // arcseconds

  const double half = opts.field > 0 ? opts.field : std::max(20.0, 3.0 * std::max(e.sep, sep_ca));
  const double size = 820;
  const double scale = size / 2 / (half * kArcsecRad);  // pixels per radian
  const double left = 40, top = 80, bottom = 120;
  Svg svg(size + 2 * left, size + top + bottom);
  Frame fr{left + size / 2, top + size / 2, scale};
  Box area{left, top, left + size, top + size};
  svg.raw() << "<clipPath id=\"field\"><rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\""
            << num(size) << "\" height=\"" << num(size) << "\"/></clipPath>\n<g clip-path=\"url(#field)\">\n";

  // the asteroid's path: the track over the time it needs to cross the field and a margin
  double rate = 0;  // radians per day near the event
  {
    double r1, d1, g, r2, d2;
    track.place(tca - 0.01, r1, d1, g);
    track.place(tca + 0.01, r2, d2, g);
    rate = separation(r1, d1, r2, d2) / 0.02;
  }
  double span = rate > 0 ? std::min(1.0, 2.0 * 1.5 * half * kArcsecRad / rate) : 1.0;
  std::vector<std::pair<double, double>> path;
  for (int k = -400; k <= 400; ++k) {
    double ra, dec, dist, x, y;
    track.place(tca + span * k / 800.0, ra, dec, dist);
    if (plane.project(ra, dec, x, y)) path.push_back({x, y});
  }
  std::ostringstream d;
  for (size_t k = 0; k < path.size(); ++k)
    d << (k ? " L " : "M ") << num(fr.px(path[k].first)) << " " << num(fr.py(path[k].second));
  double band = std::max(1.0, 2 * radius * kArcsecRad * scale);
  svg.raw() << "<path d=\"" << d.str() << "\" fill=\"none\" stroke=\"#cfe0f5\" stroke-width=\"" << num(band)
            << "\"/>\n";
  svg.raw() << "<path d=\"" << d.str() << "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.4\"/>\n";

  // other stars in the field
  std::vector<Star> stars;
  int32_t own_zone = -1;
  int64_t own_record = -1;
  if (e.catcode == "GA  ") {
    unsigned zone = 0;
    unsigned long rec = 0;
    if (std::sscanf(e.strname.c_str(), "%u:%lu", &zone, &rec) == 2) {
      own_zone = static_cast<int32_t>(zone);
      own_record = static_cast<int64_t>(rec) + 1;
    }
  }
  if (opts.stars) {
    double hd = half * 1.5 / 3600.0;
    double cosd = std::max(0.01, std::cos(std::fabs(e.dec) + hd * kDegRad));
    auto ranges = ra_intervals(e.ra - hd / cosd * kDegRad, e.ra + hd / cosd * kDegRad);
    stars = read_stars(opts.gaia, e.dec / kDegRad - hd, e.dec / kDegRad + hd, ranges, std::max(opts.mag, e.vmag),
                       julian_year(e.jd), [&](const Star& s) {
                         if (s.zone == own_zone && s.record == own_record) return false;
                         double x, y;
                         return plane.project(s.ra, s.dec, x, y) && std::fabs(x) < half * 1.2 * kArcsecRad &&
                                std::fabs(y) < half * 1.2 * kArcsecRad;
                       });
  }
  const double dot_scale = 1.6;
  for (const Star& s : stars) {
    double x, y;
    if (!plane.project(s.ra, s.dec, x, y)) continue;
    svg.circle(fr.px(x), fr.py(y), dot_radius(s.mag, opts.mag, dot_scale), "fill=\"black\"");
  }
  svg.raw() << "</g>\n";

  LabelPlacer placer(area);
  for (auto [x, y] : path) placer.block_point(fr.px(x), fr.py(y), 5);
  placer.block_point(fr.px(0), fr.py(0), 16);
  placer.block_point(fr.px(cx), fr.py(cy), 10);

  // time ticks along the path
  const double px_per_day = rate * scale;
  const double minutes[] = {0.5, 1, 2, 5, 10, 15, 20, 30, 60, 120, 180, 360, 720};
  double every = minutes[std::size(minutes) - 1];
  for (double m : minutes)
    if (m / 1440.0 * px_per_day >= 90) { every = m; break; }
  double step = every / 1440.0;
  for (double jd = std::ceil((tca - span / 2) / step) * step; jd <= tca + span / 2; jd += step) {
    double ra, dec, dist, x, y, ra2, dec2, x2, y2;
    track.place(jd, ra, dec, dist);
    track.place(jd + step * 0.01, ra2, dec2, dist);
    if (!plane.project(ra, dec, x, y) || !plane.project(ra2, dec2, x2, y2)) continue;
    double px = fr.px(x), py = fr.py(y);
    if (!area.contains(px, py)) continue;
    double dx = fr.px(x2) - px, dy = fr.py(y2) - py, l = std::hypot(dx, dy);
    if (l == 0) continue;
    double nx = -dy / l, ny = dx / l;
    svg.line(px - nx * 8, py - ny * 8, px + nx * 8, py + ny * 8, "stroke=\"#1f5fbf\" stroke-width=\"1.4\"");
    std::string t = time_text(jd, false);
    double tx, ty;
    // ticks labelled on the side of the path away from the star
    double sx = cx > 0 || cy > 0 ? 1 : -1;
    double side = (nx * (px - fr.px(0)) + ny * (py - fr.py(0))) >= 0 ? 1 : -1;
    (void)sx;
    placer.place(px, py, nx * side, ny * side, t, 14, tx, ty);
    svg.text(tx, ty, t, 14, " fill=\"#1f5fbf\"");
  }

  // the star, the closest approach, the asteroid's disk at that moment
  double sx = fr.px(0), sy = fr.py(0), ax = fr.px(cx), ay = fr.py(cy);
  svg.circle(sx, sy, dot_radius(e.vmag, opts.mag, dot_scale), "fill=\"black\"");
  svg.circle(sx, sy, 14, "fill=\"none\" stroke=\"#d01010\" stroke-width=\"2\"");
  svg.line(sx, sy, ax, ay, "stroke=\"#d01010\" stroke-width=\"1.6\" stroke-dasharray=\"5 3\"");
  svg.circle(ax, ay, std::max(2.5, radius * kArcsecRad * scale), "fill=\"#f3b23a\" stroke=\"#7a4a00\" stroke-width=\"1\"");
  // north direction from the star, for the position angle
  svg.line(sx, sy, sx, sy - 60, "stroke=\"#d01010\" stroke-width=\"0.8\" stroke-dasharray=\"2 2\"");
  if (std::hypot(ax - sx, ay - sy) > 20) {
    double r = 40;
    double a0 = -1.5707963267948966, a1 = std::atan2(ay - sy, ax - sx);
    double sweep = pa <= 180 ? 1 : 0;  // clockwise in the picture = toward decreasing RA
    svg.raw() << "<path d=\"M " << num(sx + r * std::cos(a0)) << " " << num(sy + r * std::sin(a0)) << " A " << num(r)
              << " " << num(r) << " 0 0 " << num(sweep, 0) << " " << num(sx + r * std::cos(a1)) << " "
              << num(sy + r * std::sin(a1)) << "\" fill=\"none\" stroke=\"#d01010\" stroke-width=\"0.8\"/>\n";
  }
  std::string l1 = "Star " + std::string(e.catcode == "GA  " ? "Gaia " : "HIP2 ") + e.strname + "  " + e.magtype +
                   " " + num(e.vmag, 2);
  // the star's Gaia source_id, from the zone's sidecar when there is one
  if (own_zone >= 0)
    if (auto ids = read_gaia_sidecar(opts.gaia, own_zone, own_record); ids && ids->source_id != 0)
      l1 += "  source_id " + std::to_string(ids->source_id);
  std::string l2 = "Closest approach " + time_text(tca, true) + " E.T.: " + arcsec_text(sep_ca) + " " + e.side +
                   ", PA " + num(pa, 1) + "\u00b0";
  double tx, ty;
  double dx = sx - ax, dy = sy - ay, l = std::hypot(dx, dy);
  if (l < 1) { dx = 0; dy = 1; l = 1; }
  placer.place(sx, sy, dx / l, dy / l, l1, 15, tx, ty);
  svg.text(tx, ty, l1, 15, " fill=\"#a00000\" font-weight=\"bold\"");

  std::string title = opts.title;
  if (title.empty()) title = track.name() + ": event " + std::to_string(e.number) + ", " + date_text(e.jd, true, true) +
                             " E.T.";
  svg.text(left, 30, title, 20, " font-weight=\"bold\"");
  svg.text(left, 55, l2, 15, " fill=\"#a00000\"");
  svg.text(left, 74,
           "PA as in the report: from the star to the asteroid, 0\u00b0 north, 90\u00b0 toward decreasing right "
           "ascension (west)",
           12, " fill=\"#333\"");
  double sb = nice_length(0.25 * 2 * half);
  double yb = top + size + 55;
  scale_bar(svg, left + 10, yb, sb * kArcsecRad * scale, num(sb, sb < 1 ? 1 : 0) + "\u2033");
  if (opts.stars) magnitude_legend(svg, left + 300, yb - 4, opts.mag, dot_scale);
  svg.text(left + 10, yb + 36, "North up, east left. Blue: the asteroid's path with times (E.T.),", 12,
           " fill=\"#333\"");
  svg.text(left + 10, yb + 52, "shaded to its diameter (" + num(track.diam(), 0) +
           " km); orange: the asteroid at closest approach", 12, " fill=\"#333\"");
  compass(svg, left + size - 20, top + size + 80);
  svg.raw() << "<rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(size) << "\" height=\""
            << num(size) << "\" fill=\"none\" stroke=\"#888\" stroke-width=\"1\"/>\n";
  return svg.finish();
}

int run(int argc, char** argv) {
  Options opts;
  if (!parse_options(argc, argv, opts)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Track track(opts.ephem);
  std::vector<Event> events = read_events(opts.events, opts.apul, track);
  std::string svg;
  if (opts.event == -1) {
    if (events.empty()) usage_error("--event closest: " + opts.events + " holds no event");
    opts.event = std::min_element(events.begin(), events.end(), [](const Event& a, const Event& b) {
                   return a.sep < b.sep;
                 })->number;
  }
  if (opts.event > 0) {
    if (opts.event > static_cast<int>(events.size()))
      usage_error("--event " + std::to_string(opts.event) + ": " + opts.events + " holds " +
                  std::to_string(events.size()) + " events");
    svg = closeup(opts, track, events[opts.event - 1]);
  } else {
    svg = overview(opts, track, events);
  }
  write_atomically(opts.out, svg);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const RunEnd& e) {
    e.report(kProgram);
    return e.status();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  }
}
