// The web report of a batch: a static site (HTML, CSS, JavaScript and data files) that works opened
// from disk or from any plain web server. An index of the events (sortable and filterable in the page)
// with the batch's parameters and data files, and one page per event with a map of the shadow's path
// over coastlines, the star chart, every number of the precise event and its KML, GeoJSON and CSV.
// The numbers, the path and the chart come from evprecise, evpath and evchart, run for each event in
// its asteroid's folder. Layout of the site and options: docs/report.md.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/report_text.h"

// Runs `tavolmink_batch report ...` (argv[1] is "report"). Returns the exit status: 0 success, 1 a
// failure (the message names the file and the problem), 2 a usage error.
int report_main(int argc, char** argv);

// One line of JSON holding a flat object (string, number, true, false or null values), as evprecise
// --json writes them. Values as text: strings unescaped, numbers and true/false as written, null as
// nothing; in the order of the line. Throws BatchError naming `what` when the line is not such an object.
std::vector<std::pair<std::string, std::optional<std::string>>> parse_flat_json(const std::string& line, const std::string& what);

// The point of the Earth where the Sun stands at the zenith at a TT instant.
//   jd_tt: Julian date, TT
//   tt_minus_ut1_s: TT - UT1, seconds (the Earth's rotation angle is taken at UT1)
// Returns geodetic latitude and longitude in degrees (longitude east positive, -180 to 180) of the
// point whose geocentric direction is the Sun's direction (the Earth's orientation by IAU 2006 bias,
// precession and mean sidereal time: nutation and polar motion neglected, under 20 arcsec): on the
// ellipsoid the difference from the geodetic point is under 0.2 degree, far below what a map of the
// night side shows.
struct LatLon {
  double lat_deg = 0, lon_deg = 0;
};
LatLon subsolar_point(double jd_tt, double tt_minus_ut1_s);
