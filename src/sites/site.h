// Observing sites: a name and a place on the WGS84 ellipsoid, from the command line
// (NAME,LAT,LON[,ALT_M]) or from a CSV file with the columns name, lat_deg, lon_deg, alt_m.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

struct Site {
  std::string name;
  double lat_deg = 0.0;  // geodetic, -90 to 90
  double lon_deg = 0.0;  // east positive, -180 to 360
  double alt_m = 0.0;    // above the ellipsoid, -500 to 9000 m
};

// A site that cannot be read: the message names the file and line (or the option).
class SiteError : public std::runtime_error {
 public:
  explicit SiteError(const std::string& what) : std::runtime_error(what) {}
};

// "NAME,LAT,LON[,ALT_M]". Throws SiteError naming `what` (the option) and the fault.
Site parse_site(const std::string& text, const std::string& what);

// The sites of a CSV text (header line naming name, lat_deg, lon_deg and optionally alt_m, in any
// order; other columns ignored; blank lines and lines starting with # skipped). `file` names the file
// in messages. Throws SiteError naming file and line for a bad line, a missing column, a value out of
// range or a name given twice.
std::vector<Site> parse_sites_csv(const std::string& text, const std::string& file);
std::vector<Site> read_sites_csv(const std::string& path);
