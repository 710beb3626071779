// Coastlines for maps: a GMT multisegment text file (data/coastlines.txt, made by scripts/coastlines).
//   lines starting with '#': comments; a line starting with '>': the start of a new segment;
//   other lines: "lon lat" in degrees, separated by blanks or a tab, longitude -180 to 360 (values above
//   180 are taken as lon - 360), latitude -90 to 90. Blank lines are passed over.
#pragma once
#include <string>
#include <vector>

struct LonLat {
  double lon = 0, lat = 0;
};
using CoastSegment = std::vector<LonLat>;

// Reads the file. A file that cannot be opened, or a line that does not hold two numbers in range, is a
// std::runtime_error naming the file and the line ("coast.txt: line 12: latitude 95 out of -90..90").
std::vector<CoastSegment> read_coastlines(const std::string& path);

// The coastline file of a source checkout or an installation: $KESTU_COASTLINES when set, else the first
// of <dir>/data/coastlines.txt for dir = the given folders (in order) that exists; "" when none does.
std::string find_coastlines(const std::vector<std::string>& folders);
