// mkstars: generates Gaia zone files of synthetic stars in a corridor around an asteroid track
// read from ephem.tem, and plants stars at chosen separations from the track at chosen times, so
// that the events the program should find are known beforehand; or (--band) field stars over a
// band of ecliptic latitude that every asteroid's track crosses, written zone by zone.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "formats/gaiafile.h"
#include "shared/csvtable.h"
#include "common/outfile.h"
#include "common/rng.h"
#include "common/starfield.h"
#include "common/toolcli.h"
#include "common/zonewrite.h"
#include "formats/ephemfile.h"
#include "geometry/units.h"

namespace {

// Makes synthetic Gaia zone files in one of two ways. With --band, write_band streams each zone
// cell by cell and never needs a track. Otherwise main reads the track from the ephemeris, cuts it
// into great-circle arcs, scatters field stars along them, adds the planted stars, and writes the
// zones from memory. Both ways collect their outputs as pending files and commit them after the
// last zone, so a failure while generating renames nothing. Vectors have unit length and arc
// lengths are in radians, while right ascension and declination are in degrees.
const char* kHelp =
    "Writes the 90 Gaia zone file pairs (zoneNNNN.cat/.acc, every zone, untouched ones empty)\n"
    "with synthetic stars in a corridor around the track of an asteroid ephemeris, or over a band of\n"
    "ecliptic latitude (--band).\n"
    "\n"
    "Field stars: positions uniform over the corridor's area (a star where the corridor folds over\n"
    "itself is generated once), epoch 2016.0, parallaxes log-normal about 0.4 mas, proper motions\n"
    "of a few mas/yr, BP and RP magnitudes and uncertainties of plausible size.\n"
    "Planted stars have zero proper motion and zero parallax unless given, so their place is the\n"
    "same at every epoch; the place is the track interpolated at JD (cubic through four points, on\n"
    "the unit sphere; ephem.tem is geocentric) offset by SEP perpendicular to the track's direction.\n"
    "A planted star with a proper motion (PMRA times cos dec, PMDEC, mas/yr) has that place at JD:\n"
    "its catalog place at epoch 2016.0 is taken back by the motion over the Julian years from\n"
    "J2016.0 to JD; its parallax PLX (mas) is not taken back, so at JD it stands up to PLX from\n"
    "that place. Their places, zones, record numbers and the names the program will give them are\n"
    "printed.\n"
    "\n"
    "--band BLO,BHI (degrees of latitude on the ecliptic of J2000, obliquity 84381.448\", e.g.\n"
    "--band -30,30) takes no ephemeris: field stars as above, uniform on the sphere between the\n"
    "two latitudes at --density per square degree (each cell of the zone files, 2 degrees of\n"
    "declination by one 0.25 h bin, gets its area times the density of places and keeps those in\n"
    "the band, so the count is the band's area times the density within a few square roots of it).\n"
    "The same seed gives the same files. The zones are generated and written one bin at a time:\n"
    "memory holds one cell's stars, at most density x 7.5 square degrees of them at 96 bytes each\n"
    "(4.9 MB at 6800 per square degree), never the catalog. --ephem, --halfwidth, --plant and\n"
    "--plant-file belong to the corridor: with --band they are a usage error.\n"
    "\n"
    "Exit status 0 on success, 1 on any failure (the file named), 2 a usage error; outputs are written under temporary names and\n"
    "renamed when all are complete.\n";

using Vec = std::array<double, 3>;
constexpr double kDeg = geometry::kRadPerDeg;

// The x axis points to right ascension 0 on the equator and z to the north pole: (90, 0) gives (0,
// 1, 0). radec is the inverse.
Vec unit(double ra_deg, double dec_deg) {
  double a = ra_deg * kDeg, d = dec_deg * kDeg;
  return {std::cos(d) * std::cos(a), std::cos(d) * std::sin(a), std::sin(d)};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec scale(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec norm(const Vec& a) { return scale(a, 1.0 / std::sqrt(dot(a, a))); }
// The arctangent of the sine and cosine parts keeps its precision for tiny angles, where an
// arccosine of the dot product would lose most digits. Neighbouring track points lie that close
// together.
double angle(const Vec& a, const Vec& b) { return std::atan2(std::sqrt(dot(cross(a, b), cross(a, b))), dot(a, b)); }
// Expects a unit vector, since the declination is the arcsine of z alone; the clamp absorbs a z
// that rounding has pushed just past 1. atan2 gives -180 to 180, so negative values gain 360. The
// second test is not redundant: a tiny negative angle plus 360 rounds to exactly 360, which must
// become 0.
void radec(const Vec& v, double& ra, double& dec) {
  ra = std::atan2(v[1], v[0]) / kDeg;
  if (ra < 0.0) ra += 360.0;
  if (ra >= 360.0) ra -= 360.0;
  dec = std::asin(std::max(-1.0, std::min(1.0, v[2]))) / kDeg;
}

// One piece of the track between consecutive points: a great-circle arc.
struct Piece {
  // pole is the unit normal of the arc's plane, and along lies in that plane 90 degrees from p0
  // towards p1. The point at angle s from p0 is therefore cos(s) p0 + sin(s) along. mid serves the
  // quick rejection in the corridor loop.
  Vec p0, p1, pole, along, mid;
  double len;
};

// Angular distance of x from the arc.
double arc_distance(const Piece& c, const Vec& x) {
  // A piece without length has no usable pole or direction, so it is treated as a point.
  if (c.len < 1e-12) return angle(x, c.p0);
  // s is the sine of the signed distance from the arc's great circle. Taking that part off x
  // leaves its projection on the plane, whose angle from p0 tells whether the foot of the
  // perpendicular falls on the arc.
  double s = dot(x, c.pole);
  Vec y = add(x, scale(c.pole, -s));
  double at = std::atan2(dot(y, c.along), dot(y, c.p0));
  if (at >= 0.0 && at <= c.len) return std::fabs(std::asin(std::max(-1.0, std::min(1.0, s))));
  // The foot lies beyond an end, so the nearer end decides: on an arc 0.01 rad long, a foot at
  // 0.02 is measured from p1.
  return std::min(angle(x, c.p0), angle(x, c.p1));
}

struct Plant {
  double jd, sep, mag;
  char side;
  std::string text;
  double pmra = 0.0, pmdec = 0.0, plx = 0.0;  // mas/yr (pmra times cos dec), mas
};

// Accepts 3, 4 or 7 fields; 5 or 6 would be an incomplete set of motions and parallax. where names
// the option or the file and line, so that a message leads to the faulty text.
Plant parse_plant(const std::string& text, const std::string& where) {
  std::vector<std::string> f = split_csv(text);
  // The side stays N unless a fourth field changes it, and the motions and parallax keep their
  // zero defaults.
  Plant p{0, 0, 0, 'N', text};
  if ((f.size() < 3 || f.size() > 4) && f.size() != 7) {
    throw ToolError(where + ": \"" + text + "\" is not JD,SEP_ARCSEC,MAG[,N|S[,PMRA,PMDEC,PLX]]");
  }
  if (!parse_number(f[0], p.jd) || !parse_number(f[1], p.sep) || !parse_number(f[2], p.mag))
    throw ToolError(where + ": \"" + text + "\" is not JD,SEP_ARCSEC,MAG[,N|S[,PMRA,PMDEC,PLX]]");
  if (f.size() == 7) {
    if (!parse_number(f[4], p.pmra) || !parse_number(f[5], p.pmdec) || !parse_number(f[6], p.plx))
      throw ToolError(where + ": \"" + text + "\": PMRA,PMDEC,PLX are not numbers");
    // Far above any star's (Barnard's star: 10"/yr, 0.55"), far below what a float cannot hold.
    if (!(std::fabs(p.pmra) <= 1e5 && std::fabs(p.pmdec) <= 1e5 && p.plx >= 0.0 && p.plx <= 1e4))
      throw ToolError(where + ": \"" + text + "\": a proper motion beyond 100\"/yr or a parallax outside 0 to 10\"");
  }
  // The side comes before the motions, so the seven-field form must name it too. Blanks are
  // removed first, so "N, S" style spacing around the letter does no harm.
  if (f.size() >= 4) {
    std::string s = f[3];
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    if (s != "N" && s != "S") throw ToolError(where + ": side \"" + f[3] + "\" is not N or S");
    p.side = s[0];
  }
  if (p.sep < 0.0) throw ToolError(where + ": a separation is not negative");
  return p;
}

// Parallel arrays, one entry per point. The times must strictly increase: track_at searches them
// by bisection and divides by their differences. main enforces this while reading.
struct Track {
  std::vector<double> jd;
  std::vector<Vec> v;
};

// Place and direction of motion of the track at jd: cubic Lagrange interpolation of the unit
// vectors through the four points around jd (fewer at the ends).
void track_at(const Track& t, double jd, Vec& pos, Vec& dir) {
  // Needs at least two points. k becomes the index of the first time after jd, then is held within
  // 1 to n - 1 so that k - 1 and k are always a valid pair, even when jd equals the last time.
  size_t n = t.jd.size();
  size_t k = static_cast<size_t>(std::upper_bound(t.jd.begin(), t.jd.end(), jd) - t.jd.begin());
  if (k == 0) k = 1;
  if (k >= n) k = n - 1;
  // points k-1 and k bracket jd; use k-2 .. k+1 within range.
  size_t lo = k >= 2 ? k - 2 : 0;
  size_t hi = std::min(n - 1, lo + 3);
  // Near the end of the track the window is moved back to keep four points. With 10 points and jd
  // in the last interval, k is 9, which gives 7 to 9 at first and 6 to 9 after this line. A track
  // of two or three points uses all it has.
  if (hi - lo < 3 && hi + 1 >= 4) lo = hi >= 3 ? hi - 3 : 0;
  Vec p{0, 0, 0}, d{0, 0, 0};
  for (size_t i = lo; i <= hi; ++i) {
    // w builds up the Lagrange weight of point i, and dw its derivative with respect to time by
    // the product rule.
    double w = 1.0, dw = 0.0;
    for (size_t j = lo; j <= hi; ++j) {
      if (j == i) continue;
      double den = t.jd[i] - t.jd[j];
      double term = (jd - t.jd[j]) / den;
      // Must come before the update of w: the rule needs the product as it stood without the
      // present factor.
      dw = dw * term + w / den;
      w *= term;
    }
    p = add(p, scale(t.v[i], w));
    d = add(d, scale(t.v[i], dw));
  }
  // The interpolated vector is slightly off unit length, so it is brought back to the sphere.
  pos = norm(p);
  // The part of the derivative along pos is taken out, which leaves the direction of motion in the
  // tangent plane, scaled to length 1.
  dir = norm(add(d, scale(pos, -dot(d, pos))));
}

// --band: the zones of a band of ecliptic latitude, one right-ascension bin of one zone in memory.
int write_band(const std::string& band, double density, double gmin, double gmax, long seed, const std::string& out) {
  std::vector<std::string> f = split_csv(band);
  double blo = 0.0, bhi = 0.0;
  if (f.size() != 2 || !parse_number(f[0], blo) || !parse_number(f[1], bhi))
    throw UsageError("--band \"" + band + "\" is not BLO,BHI (two latitudes in degrees)");
  if (!(blo >= -90.0 && bhi <= 90.0 && blo < bhi))
    throw UsageError("--band " + band + ": the latitudes must lie within -90 to 90 degrees, the first below the second");
  if (density < 0.0) throw ToolError("--density must not be negative");
  // A cell holds density x 7.5 square degrees of stars at once: 720 MB at the limit.
  if (density > 1e6) throw ToolError("--density with --band must not exceed 1000000 per square degree");
  if (!(gmax > gmin)) throw ToolError("--gmax must be above --gmin");

  BandField field(blo, bhi, density, gmin, gmax, static_cast<uint64_t>(seed));
  std::string dir = dir_prefix(out);
  std::vector<PendingFile> pending;
  std::vector<GaiaRecord> cell;
  int64_t nfield = 0;
  // nz goes up by 20 per zone, from 0 to 1780, which makes 90 zones of 2 degrees of declination
  // each.
  for (int32_t nz = 0; nz <= 1780; nz += 20) {
    ZoneStream zone(dir, nz);
    // The 96 bins of 0.25 h go once round the sky. One buffer is refilled for each cell, so its
    // stars must be appended before the next call.
    for (int b = 1; b <= 96; ++b) {
      field.cell(nz, b, cell);
      zone.append(cell.data(), cell.size());
    }
    nfield += zone.count();
    zone.finish(pending);
  }
  // A separate loop after all the zones, so that no file gets its final name while another may
  // still fail to be generated.
  for (PendingFile& p : pending) p.commit();
  std::fprintf(stderr, "mkstars: %s and %s written to 90 zone pairs\n",
               count_of(nfield, "field star", "field stars").c_str(), count_of(0, "planted star", "planted stars").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ToolCli cli("mkstars", "Writes Gaia zone files with synthetic stars around an asteroid's track.", kHelp);
  std::string ephem = "ephem.tem", out;
  double density = 2000.0, gmin = 10.0, gmax = 18.0, halfwidth = 0.2;
  long seed = 1;
  std::string band;
  std::vector<std::string> plant_args, plant_files;
  CLI::Option* band_opt = cli.app().add_option(
      "--band", band,
      "BLO,BHI: field stars over ecliptic latitudes BLO to BHI (degrees) in place of a corridor (see below)");
  band_opt->type_name("BLO,BHI");
  CLI::Option* ephem_opt = cli.app().add_option("--ephem", ephem,
                       "the asteroid ephemeris (default ephem.tem); its records 7 to numeph+5 (the points the "
                       "program reads) make the track");
  cli.out(out, "folder of the zone files, with or without a final '/' (default: the working folder)");
  cli.number("--density", density, "field stars per square degree, all magnitudes (default 2000; 0: none)");
  cli.number("--gmin", gmin, "brightest G magnitude of the field stars (default 10)");
  cli.number("--gmax", gmax, "faintest G magnitude of the field stars (default 18); counts rise 0.35 dex a "
                             "magnitude up to it");
  CLI::Option* halfwidth_opt = cli.number("--halfwidth", halfwidth, "half-width of the corridor about the track, degrees (default 0.2)");
  cli.integer("--seed", seed, "seed of the generator (default 1); the same seed gives the same files");
  cli.app()
      .add_option("--plant", plant_args,
                  "JD,SEP,MAG[,N|S[,PMRA,PMDEC,PLX]]: a star at SEP arcseconds from the track at Julian date "
                  "JD (the time scale of ephem.tem), of G magnitude MAG, on the side such that the asteroid "
                  "passes north (N, default) or south (S) of it, with proper motions (mas/yr) and parallax "
                  "(mas) when given (see below); repeatable")
      ->type_name("JD,SEP,MAG[,N|S[,PMRA,PMDEC,PLX]]")
      ->allow_extra_args(false);
  cli.app().add_option("--plant-file", plant_files, "planted stars, one JD,SEP,MAG[,N|S[,PMRA,PMDEC,PLX]] a line ('#' lines are comments)")
      ->allow_extra_args(false);
  return cli.run(argc, argv, [&] {
    // ephem and halfwidth hold defaults, so their values cannot show whether the user gave them;
    // the option counts can. The branch returns before the ephemeris is opened, so none has to
    // exist.
    if (band_opt->count() > 0) {
      if (ephem_opt->count() > 0 || halfwidth_opt->count() > 0 || !plant_args.empty() || !plant_files.empty())
        throw UsageError("--band fills a band without a track: --ephem, --halfwidth, --plant and --plant-file "
                         "belong to the corridor");
      return write_band(band, density, gmin, gmax, seed, out);
    }
    std::vector<Plant> plants;
    for (const std::string& p : plant_args) plants.push_back(parse_plant(p, "--plant"));
    for (const std::string& path : plant_files) {
      std::ifstream in(path);
      if (!in) throw ToolError(path + ": cannot open");
      std::string line;
      long n = 0;
      while (std::getline(in, line)) {
        // Blank and comment lines are counted as well, so the number in an error message is the
        // line an editor shows.
        ++n;
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#') continue;
        // Removes the carriage return that getline leaves in a file with CRLF line ends.
        if (line.back() == '\r') line.pop_back();
        plants.push_back(parse_plant(line, path + ":" + std::to_string(n)));
      }
    }
    if (density < 0.0) throw ToolError("--density must not be negative");
    if (!(gmax > gmin)) throw ToolError("--gmax must be above --gmin");
    if (!(halfwidth > 0.0 && halfwidth < 10.0)) throw ToolError("--halfwidth must lie between 0 and 10 degrees");

    // The track: the points the program reads.
    DirectFile f(ephem, ephem_reclen, DirectFile::Mode::Read);
    EphemHeader h = read_ephem_header(f);
    Track track;
    // Record 6, the first point, is left out. With numeph 60 the loop reads records 7 to 65, which
    // makes 59 points.
    for (int64_t n = 7; n <= static_cast<int64_t>(h.numeph) + 5; ++n) {
      EphemPoint p = read_ephem_point(f, n);
      if (!(std::isfinite(p.jd) && std::isfinite(p.ra) && std::isfinite(p.dec)) || p.dec < -90.0 || p.dec > 90.0)
        throw ToolError(ephem + ": record " + std::to_string(n) + " does not hold a point");
      if (!track.jd.empty() && !(p.jd > track.jd.back()))
        throw ToolError(ephem + ": record " + std::to_string(n) + ": times do not increase");
      track.jd.push_back(p.jd);
      track.v.push_back(unit(p.ra, p.dec));
    }
    // One piece needs two points, and so does the bracket in track_at.
    if (track.jd.size() < 2) throw ToolError(ephem + ": fewer than two points (numeph " + std::to_string(h.numeph) + ")");

    std::vector<Piece> pieces;
    for (size_t i = 0; i + 1 < track.v.size(); ++i) {
      Piece c;
      c.p0 = track.v[i];
      c.p1 = track.v[i + 1];
      c.len = angle(c.p0, c.p1);
      Vec pc = cross(c.p0, c.p1);
      c.pole = c.len < 1e-12 ? Vec{0, 0, 1} : norm(pc);
      c.along = cross(c.pole, c.p0);
      c.mid = norm(add(c.p0, c.p1));
      pieces.push_back(c);
    }

    std::vector<std::vector<GaiaRecord>> zones(90);
    ToolRng rng(static_cast<uint64_t>(seed));
    double w = halfwidth * kDeg;
    double carry = 0.0;
    int64_t nfield = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& c = pieces[i];
      if (c.len < 1e-12) continue;
      // area of the strip, square degrees: length x (2 sin w), in degrees
      double expect = density * (c.len / kDeg) * (2.0 * std::sin(w) / kDeg) + carry;
      // The fraction left over by one piece goes to the next, so that many short pieces do not
      // lose their stars to rounding. An arc of 0.1 degree at the default density and half-width
      // expects about 80. If two pieces expect 3.7 each, the first makes 3 and carries 0.7; the
      // second has 4.4, makes 4 and carries 0.4.
      int64_t count = static_cast<int64_t>(std::floor(expect));
      carry = expect - static_cast<double>(count);
      for (int64_t k = 0; k < count; ++k) {
        double s = rng.uniform() * c.len;
        // The strip narrows away from the arc as cos(u), so it is sin(u), not u, that has to be
        // drawn evenly.
        double u = std::asin(rng.uniform(-std::sin(w), std::sin(w)));  // uniform in area across
        // First the point on the arc at angle s, then from there the angle u towards the pole or
        // away from it.
        Vec q = add(scale(c.p0, std::cos(s)), scale(c.along, std::sin(s)));
        Vec x = add(scale(q, std::cos(u)), scale(c.pole, std::sin(u)));
        double ra, dec;
        radec(x, ra, dec);
        // Made before the test that may drop the star, so dropped stars also use up the generator.
        // Moving this call below the test would change the files that a given seed produces.
        GaiaRecord r = field_star(rng, ra, dec, gmin, gmax);
        // keep the star only in the piece nearest to it, so that folds are not filled twice
        double di = arc_distance(c, x);
        bool keep = true;
        for (size_t j = 0; j < pieces.size() && keep; ++j) {
          if (j == i) continue;
          const Piece& o = pieces[j];
          // A quick rejection: no point of the other arc is nearer than the distance to its middle
          // less half its length. When even that bound exceeds di, the exact distance is not
          // needed. The 1e-9 is a margin for rounding.
          if (angle(x, o.mid) - 0.5 * o.len - 1e-9 > di) continue;
          double dj = arc_distance(o, x);
          // On an exact tie the piece with the lower index keeps the star, so it is neither
          // dropped by both nor kept by both.
          if (dj < di || (dj == di && j < i)) keep = false;
        }
        if (!keep) continue;
        zones[static_cast<size_t>(gaia_zone(r.dec) / 20)].push_back(r);
        ++nfield;
      }
    }

    // Planted stars.
    std::vector<GaiaRecord> planted;
    for (const Plant& p : plants) {
      // The track is never extrapolated: a time outside its points ends the run before any zone is
      // written.
      if (p.jd < track.jd.front() || p.jd > track.jd.back()) {
        char b[200];
        std::snprintf(b, sizeof b, "--plant %s: JD outside the track (%.6f to %.6f)", p.text.c_str(),
                      track.jd.front(), track.jd.back());
        throw ToolError(b);
      }
      Vec pos, dir;
      track_at(track, p.jd, pos, dir);
      // With the asteroid at (1, 0, 0) moving east along (0, 1, 0), the pole is (0, 0, 1). north,
      // the z axis less its part along pos, is also (0, 0, 1), so nd is 1 and southward becomes
      // (0, 0, -1).
      Vec pole = cross(pos, dir);  // perpendicular to the motion, in the sky plane
      Vec north = add(Vec{0, 0, 1}, scale(pos, -pos[2]));
      double nd = dot(pole, north);
      Vec southward = nd > 0.0 ? scale(pole, -1.0) : pole;
      if (nd == 0.0) southward = pole;  // motion due north or south: either side
      // "N": the asteroid passes north of the star, so the star lies south of the track.
      Vec side = p.side == 'N' ? southward : scale(southward, -1.0);
      // When the track runs nearly north-south, the side follows from a small difference in
      // declination, and the program's closest approach (found from a fit without the cubic
      // term) may land a little along the track: say so.
      double tilt = std::asin(std::min(1.0, std::fabs(nd) / std::sqrt(dot(north, north)))) / kDeg;
      // tilt is 90 degrees for motion due east or west and 0 for motion due north or south. Below
      // 30 the star is still planted as asked, with a warning.
      if (tilt < 30.0)
        std::fprintf(stderr,
                     "mkstars: --plant %s: the track runs %.0f degrees from north-south there; the side the "
                     "program reports may be the other one\n",
                     p.text.c_str(), tilt);
      // From arcseconds to radians, as the displacement on the next line is a rotation along a
      // great circle, not a flat offset.
      double sep = p.sep / 3600.0 * kDeg;
      Vec x = add(scale(pos, std::cos(sep)), scale(side, std::sin(sep)));
      // Starts from zeros, so a field not set below stays 0, among them the motions and parallax
      // of a star given without them.
      GaiaRecord r{};
      radec(x, r.ra, r.dec);
      r.epoch = 2016.0f;
      if (p.pmra != 0.0 || p.pmdec != 0.0 || p.plx != 0.0) {
        // Back from JD to the catalog epoch along the proper motion (Julian years from J2016.0).
        const double years = (p.jd - 2457389.0) / 365.25;
        // 3.6e6 is the number of milliarcseconds in a degree. For a JD of 2461041.5 the span is 10
        // years, so 100 mas/yr moves the declination back by 1000 mas, about 0.000278 degree.
        r.dec -= p.pmdec * years / 3.6e6;
        // The motion given includes the factor cos(dec), so it is divided out to get a change of
        // the coordinate itself. The cosine is that of the declination already moved back, which
        // makes the order of these two lines matter.
        r.ra -= p.pmra * years / (3.6e6 * std::cos(r.dec * kDeg));
        if (r.ra < 0.0) r.ra += 360.0;
        if (r.ra >= 360.0) r.ra -= 360.0;
        if (!(r.dec > -90.0 && r.dec < 90.0))
          throw ToolError("--plant " + p.text + ": the proper motion takes the star across a pole");
        r.rapm = static_cast<float>(p.pmra);
        r.decpm = static_cast<float>(p.pmdec);
        r.plx = static_cast<float>(p.plx);
      }
      r.gmag = static_cast<float>(p.mag);
      r.bpmag = static_cast<float>(p.mag);
      r.rpmag = static_cast<float>(p.mag);
      zones[static_cast<size_t>(gaia_zone(r.dec) / 20)].push_back(r);
      // Holds one entry per plant in the same order, because the report below pairs planted[k]
      // with plants[k].
      planted.push_back(r);
    }

    std::string dir = dir_prefix(out);
    std::vector<PendingFile> pending;
    for (int32_t nz = 0; nz <= 1780; nz += 20) write_zone_pair(dir, nz, zones[static_cast<size_t>(nz / 20)], pending);
    for (PendingFile& p : pending) p.commit();

    for (size_t k = 0; k < planted.size(); ++k) {
      const GaiaRecord& r = planted[k];
      int32_t nz = gaia_zone(r.dec);
      const auto& z = zones[static_cast<size_t>(nz / 20)];
      size_t rec = 0;
      // Looks the star up by its exact values, as nothing else identifies it. The search runs on
      // the zone as it stands after write_zone_pair, so it has to stay behind the writing in case
      // the stars are reordered there. rec counts from 1 and the printed name from 0: record 5 has
      // a name ending in 00000004.
      for (size_t i = 0; i < z.size(); ++i)
        if (z[i].ra == r.ra && z[i].dec == r.dec && z[i].plx == r.plx && z[i].rapm == r.rapm && z[i].gmag == r.gmag)
          rec = i + 1;
      std::printf("planted jd=%.6f sep=%.4f mag=%.2f side=%c ra=%.9f dec=%.9f zone=%04d record=%zu name=%04d:%08zu\n",
                  plants[k].jd, plants[k].sep, plants[k].mag, plants[k].side, r.ra, r.dec, nz, rec, nz, rec - 1);
    }
    // The summary goes to standard error, which leaves only the planted stars' lines on standard
    // output for a script to read.
    std::fprintf(stderr, "mkstars: %s and %s written to 90 zone pairs\n",
                 count_of(nfield, "field star", "field stars").c_str(),
                 count_of(static_cast<long long>(planted.size()), "planted star", "planted stars").c_str());
    return 0;
  });
}
