/*
 * Finds a coastline text file and reads it into segments of longitude and latitude, stopping with
 * an exception at the first bad line.
 */
#include "shadow/coast.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

std::vector<CoastSegment> read_coastlines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot be opened");
  std::vector<CoastSegment> out;
  std::string line;
  long n = 0;
  bool open = false;
  while (std::getline(in, line)) {
    ++n;
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line[first] == '>') {
      // Only marks the segment as ended; the next point creates the new one. Repeated '>' lines
      // therefore leave no empty segments, and points before the first '>' still get one.
      open = false;
      continue;
    }
    std::istringstream f(line);
    double lon, lat;
    std::string rest;
    auto where = [&] { return path + ": line " + std::to_string(n) + ": "; };
    // Reading a further word must fail, so a third column is an error.
    if (!(f >> lon >> lat) || (f >> rest) || !std::isfinite(lon) || !std::isfinite(lat))
      throw std::runtime_error(where() + "expected two numbers, longitude and latitude");
    if (lon < -180.0 || lon > 360.0) throw std::runtime_error(where() + "longitude out of -180..360");
    if (lat < -90.0 || lat > 90.0) throw std::runtime_error(where() + "latitude out of -90..90");
    // 190 becomes -170, while 180 itself stays.
    if (lon > 180.0) lon -= 360.0;
    if (!open) {
      out.emplace_back();
      open = true;
    }
    out.back().push_back({lon, lat});
  }
  if (in.bad()) throw std::runtime_error(path + ": read error");
  return out;
}

std::string find_coastlines(const std::vector<std::string>& folders) {
  // The variable's path is returned without checking that it exists.
  if (const char* env = std::getenv("KESTU_COASTLINES"); env && *env) return env;
  struct stat st;
  for (const auto& d : folders) {
    std::string p = d + "/data/coastlines.txt";
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  }
  return "";
}
