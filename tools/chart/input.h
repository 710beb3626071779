// What the chart reads: the asteroid's track from ephem.tem, the run's events (events.tem or
// apul.dat) and the Gaia stars about the track.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "formats/ephemfile.h"
#include "chart/sky.h"

namespace chart {

class Track {
 public:
  // Reads the header and points 7 to numeph + 5 of an ephem.tem file; every point's time and
  // place are checked (finite, times increasing, within the calendar's range).
  explicit Track(const std::string& path);

  const std::string& name() const { return name_; }
  double diam() const { return diam_; }
  const std::vector<EphemPoint>& points() const { return points_; }
  double first() const { return points_.front().jd; }
  double last() const { return points_.back().jd; }

  // Place of the asteroid at Julian date jd (clamped to the span): right ascension and declination
  // in radians (right ascension continuous along the track), geocentric distance in AU. Cubic
  // through the four nearest points (three or two at the ends).
  // Place of the asteroid at Julian date jd (clamped to the span): right ascension and declination
  // in radians (right ascension continuous along the track), geocentric distance in AU. Cubic
  // through the four nearest points (three or two at the ends).
  void place(double jd, double& ra, double& dec, double& dist) const;

  // Apparent radius of the asteroid at distance dist (AU), radians.
  double radius(double dist) const { return diam_ / (2.0 * kAuKm * dist); }

 private:
  std::string name_;
  double diam_ = 0.0;
  std::vector<EphemPoint> points_;
};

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

// Reads events.tem (71-byte records) or, with apul, apul.dat (87-byte records of any asteroid;
// only those of the track's asteroid within its span are kept), and works out each event's
// separation, side and position angle from the track.
std::vector<Event> read_events(const std::string& path, bool apul, const Track& track);

struct Star {
  double ra, dec;  // radians, at the chart's epoch
  double mag;
  int32_t zone;
  int64_t record;  // from 1
};

// Reads the stars of the zones covering declinations dec_lo..dec_hi (degrees) whose right
// ascension (hours) lies in one of the intervals [lo, hi) given (0 <= lo < hi <= 24), brighter than
// maglim, moved to epoch (years) along their proper motions; keep() decides on each. dir is the
// folder of the zone files, with or without a final '/'.
std::vector<Star> read_stars(const std::string& dir, double dec_lo, double dec_hi,
                             const std::vector<std::pair<double, double>>& ra_ranges, double maglim, double epoch,
                             const std::function<bool(const Star&)>& keep);

}  // namespace chart
