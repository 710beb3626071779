/*
 * Loads the points and diameter of one ephemeris file and refuses bad data as it reads. The header
 * checks come first, because numeph sets both the reservation and the loop bound; then each point
 * is tested before it joins the track. The first failure ends the read through file_error, so a
 * caller never receives a partial track.
 */
#include "sites/track.h"

#include <cmath>

#include "shared/failure.h"
#include "shared/recfile.h"

RunTrack read_run_track(const std::string& path) {
  DirectFile f(path, ephem_reclen, DirectFile::Mode::Read);
  RunTrack t;
  t.header = read_ephem_header(f);
  const int32_t numeph = t.header.numeph;
  if (numeph < 2) file_error(path, "record 4: numeph is " + std::to_string(numeph) + ", at least 2 points are needed");
  // The loop's last record is numeph + 5: numeph 100 needs 105 records. The 64-bit sum cannot
  // overflow.
  if (static_cast<int64_t>(numeph) + 5 > f.records())
    file_error(path, "record 4: numeph is " + std::to_string(numeph) + ", the file holds " + std::to_string(f.records()) + " records");
  // Negated so that a NaN diameter fails too.
  if (!(t.header.diam >= 0.0 && t.header.diam <= 10000.0))
    file_error(path, "record 5: diameter " + std::to_string(t.header.diam) + " km is outside 0 to 10000");
  t.points.reserve(static_cast<size_t>(numeph));
  for (int64_t n = 7; n <= static_cast<int64_t>(numeph) + 5; ++n) {
    EphemPoint p = read_ephem_point(f, n);
    const std::string where = "record " + std::to_string(n) + ": ";
    if (!std::isfinite(p.jd) || !std::isfinite(p.ra) || !std::isfinite(p.dec) || !std::isfinite(p.rg))
      file_error(path, where + "a value is not a number");
    if (p.dec < -90.0 || p.dec > 90.0) file_error(path, where + "declination " + std::to_string(p.dec) + " is outside -90 to 90");
    if (!(p.rg > 0.0 && p.rg < 1e4)) file_error(path, where + "geocentric distance " + std::to_string(p.rg) + " AU is not positive and below 10000");
    if (!t.points.empty() && !(p.jd > t.points.back().jd)) file_error(path, where + "the time does not increase");
    t.points.push_back(p);
  }
  return t;
}
