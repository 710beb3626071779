// Writers of shadow paths: CSV of the points, KML 2.2 and GeoJSON (RFC 7946) of the lines, and the
// splitting of lines at the antimeridian and the poles that the map formats need.
#pragma once
#include <string>
#include <vector>

#include "shadow/path.h"

// When a point of a path can be observed: the Sun at most max_sun_alt_deg high (dark sky) and the star
// at least min_star_alt_deg high.
struct Visibility {
  double max_sun_alt_deg = -12.0;  // nautical twilight
  double min_star_alt_deg = 10.0;
  bool observable(const PathPoint& p) const {
    return p.sun_alt_deg <= max_sun_alt_deg && p.star_alt_deg >= min_star_alt_deg;
  }
};

// One event's path with what labels it.
struct LabelledPath {
  int number = 0;           // the event's number in events.tem
  std::string title;        // e.g. "(4) Vesta occults GA 0840:00006205"
  EventPath path;
};

// A stretch of points cut where it crosses the antimeridian (longitude +-180) or passes over a pole, so
// that no segment of a line in longitude and latitude runs across the map. The cut points are added at
// both ends (longitude 180 on one side, -180 on the other, same latitude; or latitude +-90 at a pole),
// with time and altitudes interpolated.
std::vector<std::vector<PathPoint>> split_for_map(const std::vector<PathPoint>& pts);

// Stretches of consecutive points that are observable (or not), each sharing its boundary points with
// the next so that they join up on a map.
std::vector<std::vector<PathPoint>> split_by_visibility(const std::vector<PathPoint>& pts, const Visibility& vis,
                                                        std::vector<bool>& observable);

// ISO 8601 UTC text of a Julian date, rounded to the tenth of a second: "2025-04-08T00:42:10.0Z".
std::string iso_utc_tenth(double jd_utc);

// CSV with a header line: event,line,utc,jd_tt,lat_deg,lon_deg,sun_alt_deg,star_alt_deg; the points of
// each line in time order, limb points included.
std::string path_csv(const std::vector<LabelledPath>& paths, bool header = true);

// A KML 2.2 document: one folder per event with the centre line, the limits and the sigma lines (thin,
// and thick where observable), time labels on the centre line every label_s seconds, and the planning
// numbers in the folder's description.
std::string path_kml(const std::vector<LabelledPath>& paths, const Visibility& vis, double label_s);
// The same document in parts, for writing event by event: head, one folder per event, tail.
std::string path_kml_head();
std::string path_kml_folder(const LabelledPath& path, const Visibility& vis, double label_s);
std::string path_kml_tail();

// A GeoJSON FeatureCollection: one LineString feature per stretch of a line, with the properties event,
// line, observable, start_utc, end_utc; and one Point feature per event at the planning midpoint with
// the planning numbers. A number that is not finite is written as null (JSON has no other).
std::string path_geojson(const std::vector<LabelledPath>& paths, const Visibility& vis);
// The same document in parts: head, the features of each event (first: no feature written yet), tail.
std::string path_geojson_head();
std::string path_geojson_features(const LabelledPath& path, const Visibility& vis, bool& first);
std::string path_geojson_tail();
