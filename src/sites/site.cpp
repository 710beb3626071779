/*
 * Reads observing sites from a command-line text or a CSV file and either returns checked values
 * or throws SiteError. Both ways share split_csv and make_site, so the same quoting and limits
 * apply to each. For a file, the first line that is neither blank nor a comment fixes the column
 * positions, and later lines are read by them. The text that says where a fault lies is built by
 * the parsers and handed down to the helpers.
 */
#include "sites/site.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// The carriage return is in the set because std::getline leaves it at the end of a line that ends
// in CRLF.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Fields of one CSV line; a field in double quotes may hold commas ("" is a quote).
std::vector<std::string> split_csv(const std::string& line, const std::string& where) {
  std::vector<std::string> out;
  std::string cur;
  // quoted is true between the quotes. was_quoted lasts until the next comma, so that blanks
  // inside the quotes are kept when the field is stored.
  bool quoted = false, was_quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') cur += '"', ++i;
      else if (c == '"') quoted = false;
      else cur += c;
    } else if (c == '"' && trim(cur).empty()) {
      // Only blanks stood before this quote, and they are dropped. A quote after other text is an
      // ordinary character.
      quoted = was_quoted = true;
      cur.clear();
    } else if (c == ',') {
      out.push_back(was_quoted ? cur : trim(cur));
      cur.clear();
      was_quoted = false;
    } else {
      cur += c;
    }
  }
  if (quoted) throw SiteError(where + ": a quoted field is not closed");
  // The last field has no comma after it. A line ending in a comma therefore gives one more, empty
  // field.
  out.push_back(was_quoted ? cur : trim(cur));
  return out;
}

double number(const std::string& text, const std::string& what, const std::string& where, double lo, double hi) {
  std::string t = trim(text);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // strtod must use up the whole text, so "12.5x" is refused. Empty text needs its own test
  // because there end equals the end of the text too. NaN must be refused here, since it would
  // pass both range comparisons below.
  if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v))
    throw SiteError(where + ": " + what + " \"" + t + "\" is not a number");
  if (v < lo || v > hi) {
    std::ostringstream o;
    o << where << ": " << what << " " << t << " is outside " << lo << " to " << hi;
    throw SiteError(o.str());
  }
  return v;
}

Site make_site(const std::string& name, const std::string& lat, const std::string& lon, const std::string& alt,
               const std::string& where) {
  Site s;
  s.name = trim(name);
  if (s.name.empty()) throw SiteError(where + ": the site has no name");
  for (unsigned char c : s.name)
    if (c < 0x20 || c == 0x7f) throw SiteError(where + ": the site's name holds a control character");
  s.lat_deg = number(lat, "latitude", where, -90.0, 90.0);
  s.lon_deg = number(lon, "longitude", where, -180.0, 360.0);
  // A longitude of 200 becomes -160, while 180 stays as it is.
  if (s.lon_deg > 180.0) s.lon_deg -= 360.0;
  s.alt_m = trim(alt).empty() ? 0.0 : number(alt, "altitude", where, -500.0, 9000.0);
  return s;
}

}  // namespace

Site parse_site(const std::string& text, const std::string& what) {
  std::vector<std::string> f = split_csv(text, what + " \"" + text + "\"");
  if (f.size() < 3 || f.size() > 4) throw SiteError(what + " \"" + text + "\": give NAME,LAT,LON or NAME,LAT,LON,ALT_M");
  return make_site(f[0], f[1], f[2], f.size() > 3 ? f[3] : "", what + " \"" + text + "\"");
}

std::vector<Site> parse_sites_csv(const std::string& text, const std::string& file) {
  std::vector<Site> sites;
  std::set<std::string> names;
  std::istringstream in(text);
  std::string line;
  long n = 0;
  int c_name = -1, c_lat = -1, c_lon = -1, c_alt = -1;
  size_t width = 0;
  bool header = false;
  while (std::getline(in, line)) {
    // Skipped lines count too, so that the number in a message is the line's place in the file.
    ++n;
    std::string where = file + ": line " + std::to_string(n);
    // A UTF-8 byte order mark would otherwise become part of the first column's name, which would
    // then match nothing.
    if (n == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (trim(line).empty() || trim(line)[0] == '#') continue;
    std::vector<std::string> f = split_csv(line, where);
    if (!header) {
      for (size_t k = 0; k < f.size(); ++k) {
        // The slot points to the index variable of a known column. An index of -1 means not seen
        // yet, which is how a repeated column is noticed.
        int* slot = f[k] == "name" ? &c_name : f[k] == "lat_deg" ? &c_lat : f[k] == "lon_deg" ? &c_lon : f[k] == "alt_m" ? &c_alt : nullptr;
        if (!slot) continue;
        if (*slot >= 0) throw SiteError(where + ": column " + f[k] + " named twice");
        *slot = static_cast<int>(k);
      }
      if (c_name < 0 || c_lat < 0 || c_lon < 0)
        throw SiteError(where + ": the header must name the columns name, lat_deg and lon_deg (alt_m optional)");
      width = f.size();
      header = true;
      continue;
    }
    // Equal width keeps the column indices taken from the header inside f for each row.
    if (f.size() != width)
      throw SiteError(where + ": " + std::to_string(f.size()) + " fields, the header has " + std::to_string(width));
    Site s = make_site(f[static_cast<size_t>(c_name)], f[static_cast<size_t>(c_lat)], f[static_cast<size_t>(c_lon)],
                       c_alt >= 0 ? f[static_cast<size_t>(c_alt)] : "", where);
    // The name has been trimmed by make_site, so names that differ only in outer blanks count as
    // the same, but case matters.
    if (!names.insert(s.name).second) throw SiteError(where + ": site \"" + s.name + "\" is named twice");
    sites.push_back(s);
  }
  if (!header) throw SiteError(file + ": no header line (name,lat_deg,lon_deg,alt_m)");
  if (sites.empty()) throw SiteError(file + ": no site");
  return sites;
}

std::vector<Site> read_sites_csv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SiteError(path + ": cannot open");
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file is not caught here; parse_sites_csv reports it as having no header line.
  if (in.bad()) throw SiteError(path + ": cannot read");
  return parse_sites_csv(s.str(), path);
}
