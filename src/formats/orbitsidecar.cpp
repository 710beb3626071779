// The orbit sidecar beside ephem.tem.
#include "formats/orbitsidecar.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "shared/csvtable.h"
#include "shared/failure.h"
#include "shared/utf8.h"

namespace {

// Turns an OrbitSidecar into its line-based text and back, with one set of range checks serving
// both directions. The writer formats the struct only after orbit_sidecar_problem finds nothing;
// the reader fills a struct key by key, checks which keys were present, then runs the same
// function on the result. The messages of that function begin with the key at fault, and the
// reader relies on this to find the line to report. NaN stands for an unknown optional number and
// is expressed in the file by leaving its key out.
constexpr double kJdMin = 2305447.5, kJdMax = 2634166.5;  // years 1600 to 2500

// The length limit counts bytes, not characters. The cast matters because bytes of multi-byte
// UTF-8 characters are negative where char is signed and would otherwise pass for control
// characters.
bool valid_name(const std::string& s) {
  if (s.empty() || s.size() > 200 || !valid_utf8(s)) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// Both ends are included. NaN fails both comparisons, so a value tested without an isnan guard is
// thereby required to be set.
bool in(double v, double lo, double hi) { return v >= lo && v <= hi; }

// Seventeen significant digits are enough for strtod to give back the identical double.
std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// A value in a message.
std::string show(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

}  // namespace

// The covariance is symmetric, so an element below the diagonal is read from its mirror image. For
// example cov(3, 1) becomes r = 1, c = 3: row 1 starts at 6 and the index is 6 + 2 = 8. The last
// element, cov(5, 5), starts at 30 - 10 = 20, the end of the 21 numbers.
double OrbitSidecar::cov(int r, int c) const {
  if (r > c) std::swap(r, c);
  // row r of the upper triangle starts after 6 + 5 + ... numbers
  int start = r * 6 - r * (r - 1) / 2;
  return covariance[static_cast<size_t>(start + (c - r))];
}

std::string orbit_sidecar_path(const std::string& ephem_path) {
  size_t slash = ephem_path.find_last_of('/');
  size_t dot = ephem_path.find_last_of('.');
  // A dot counts as an extension only inside the last path component and not as its first
  // character: "run.1/ephem" gives "run.1/ephem.orb" and "run/.tem" gives "run/.tem.orb".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return ephem_path + ".orb";
  return ephem_path.substr(0, dot) + ".orb";
}

// Returns the first problem found. Keep each message about a single key starting with that key,
// followed by a blank or a colon, since read_orbit_sidecar cuts it there to look up the line.
std::string orbit_sidecar_problem(const OrbitSidecar& s) {
  if (!valid_name(s.name))
    return "name must be 1 to 200 bytes of UTF-8 without control characters";
  if (!std::isnan(s.h) && !in(s.h, -10.0, 40.0)) return "h " + show(s.h) + " is outside -10 to 40";
  if (!std::isnan(s.g) && !in(s.g, -1.0, 2.0)) return "g " + show(s.g) + " is outside -1 to 2";
  if (!in(s.diameter_km, 0.0, 10000.0)) return "diameter_km " + show(s.diameter_km) + " is outside 0 to 10000";
  if (s.diameter_source != "list" && s.diameter_source != "estimated" && s.diameter_source != "given" &&
      s.diameter_source != "none")
    return "diameter_source \"" + s.diameter_source + "\" is none of list, estimated, given, none";
  // Compares two truth values, so it refuses both a source without a diameter and a diameter
  // without a source.
  if ((s.diameter_source == "none") != (s.diameter_km == 0.0))
    return "diameter_source none goes with diameter_km 0 and only with it";
  // Zero itself is refused here, which is why the inclusive range helper is not used.
  if (!std::isnan(s.albedo) && !(s.albedo > 0.0 && s.albedo <= 2.0)) return "albedo " + show(s.albedo) + " is outside 0 to 2";
  bool c1 = !std::isnan(s.ceu_arcsec), c2 = !std::isnan(s.ceu_rate), c3 = !std::isnan(s.ceu_jd);
  // All three are set or all three are NaN; after this, c1 alone answers for the group.
  if (c1 != c2 || c1 != c3) return "ceu_arcsec, ceu_rate_arcsec_per_day and ceu_jd come together";
  if (c1 && !in(s.ceu_arcsec, 0.0, 1e8)) return "ceu_arcsec " + show(s.ceu_arcsec) + " is outside 0 to 1e8";
  if (c1 && !in(s.ceu_rate, -1e6, 1e6)) return "ceu_rate_arcsec_per_day " + show(s.ceu_rate) + " is outside -1e6 to 1e6";
  if (c1 && !in(s.ceu_jd, kJdMin, kJdMax)) return "ceu_jd " + show(s.ceu_jd) + " is outside the years 1600 to 2500";
  // There is no isnan guard, so an epoch left at its NaN default is refused.
  if (!in(s.epoch_jd, kJdMin, kJdMax)) return "epoch_jd " + show(s.epoch_jd) + " is outside the years 1600 to 2500";
  const auto& k = s.kepler;
  // Written as a negated condition so that NaN is refused too, as in the similar tests below.
  if (!(k[0] > 0.0 && k[0] <= 1000.0)) return "kepler: a " + show(k[0]) + " is outside 0 to 1000 AU";
  if (!(k[1] >= 0.0 && k[1] < 1.0)) return "kepler: e " + show(k[1]) + " is outside 0 to below 1";
  if (!in(k[2], 0.0, 180.0)) return "kepler: i " + show(k[2]) + " is outside 0 to 180";
  for (int j = 3; j < 6; ++j)
    if (!in(k[static_cast<size_t>(j)], -360.0, 360.0)) return "kepler: angle " + show(k[static_cast<size_t>(j)]) + " is outside -360 to 360";
  // Without a covariance these members may keep their defaults, whose zero semi-major axis would
  // fail the checks.
  if (s.has_covariance) {
    if (!in(s.covariance_epoch_jd, kJdMin, kJdMax))
      return "covariance_epoch_jd " + show(s.covariance_epoch_jd) + " is outside the years 1600 to 2500";
    const auto& q = s.equinoctial;
    if (!(q[0] > 0.0 && q[0] <= 1000.0)) return "equinoctial: a " + show(q[0]) + " is outside 0 to 1000 AU";
    // h^2 + k^2 is the square of the eccentricity, so this is the same closed-orbit condition as e
    // below 1 in kepler.
    if (!(q[1] * q[1] + q[2] * q[2] < 1.0)) return "equinoctial: h^2 + k^2 must be below 1";
    if (!in(q[3], -1e3, 1e3) || !in(q[4], -1e3, 1e3)) return "equinoctial: p or q outside -1000 to 1000";
    if (!in(q[5], -720.0, 720.0)) return "equinoctial: lambda " + show(q[5]) + " is outside -720 to 720";
    // The isfinite test is needed because NaN compares false with 1e12.
    for (double c : s.covariance)
      if (!std::isfinite(c) || std::fabs(c) > 1e12) return "covariance: a number is not finite or exceeds 1e12";
    // Diagonal elements are variances and cannot be negative.
    for (int j = 0; j < 6; ++j)
      if (!(s.cov(j, j) >= 0.0)) return "covariance: a diagonal element is negative";
  }
  return "";
}

std::string format_orbit_sidecar(const OrbitSidecar& s) {
  std::string bad = orbit_sidecar_problem(s);
  if (!bad.empty()) throw std::invalid_argument("orbit sidecar of " + s.name + ": " + bad);
  std::string t = "orbit_sidecar 1\nname " + s.name + "\n";
  // Skips NaN, so an unknown value leaves no line and keeps its NaN default when read back.
  auto line = [&](const char* key, double v) {
    if (!std::isnan(v)) t += std::string(key) + " " + num(v) + "\n";
  };
  line("h", s.h);
  line("g", s.g);
  line("diameter_km", s.diameter_km);
  t += "diameter_source " + s.diameter_source + "\n";
  line("albedo", s.albedo);
  // Tied to the albedo because the reader refuses albedo_assumed on its own.
  if (!std::isnan(s.albedo)) t += std::string("albedo_assumed ") + (s.albedo_assumed ? "1" : "0") + "\n";
  line("ceu_arcsec", s.ceu_arcsec);
  line("ceu_rate_arcsec_per_day", s.ceu_rate);
  line("ceu_jd", s.ceu_jd);
  line("epoch_jd", s.epoch_jd);
  auto list = [&](const char* key, const double* v, size_t n) {
    t += key;
    for (size_t j = 0; j < n; ++j) {
      t += ' ';
      t += num(v[j]);
    }
    t += "\n";
  };
  list("kepler", s.kepler.data(), 6);
  if (s.has_covariance) {
    line("covariance_epoch_jd", s.covariance_epoch_jd);
    list("equinoctial", s.equinoctial.data(), 6);
    list("covariance", s.covariance.data(), 21);
  }
  return t;
}

void write_orbit_sidecar(const std::string& path, const OrbitSidecar& s) {
  // Formatted before the file is opened, so an invalid sidecar throws without truncating an
  // existing file.
  std::string text = format_orbit_sidecar(s);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) file_error(path, std::string("cannot create: ") + std::strerror(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the expression so that it runs even after a short write; buffered data
  // may fail to reach the disk only at this point.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) file_error(path, "cannot write");
}

OrbitSidecar read_orbit_sidecar(const std::string& path) {
  OrbitSidecar s;
  // Maps each key to the line it first appeared on, for spotting repeats, missing keys and the
  // line of a bad value.
  std::map<std::string, long> seen;
  TextLines in(path);
  std::string line;
  bool first = true;
  while (in.next(line)) {
    const std::string where = "line " + std::to_string(in.line());
    // Tested before comments are skipped, so an overlong comment line is refused as well.
    if (line.size() > 4096) file_error(path, where + ": longer than 4096 bytes");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first blank only, so a name keeps its inner blanks. A line without a blank is
    // all key with an empty value.
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (first) {
      if (key != "orbit_sidecar" || value != "1") file_error(path, where + ": not an orbit sidecar (\"orbit_sidecar 1\" first)");
      first = false;
      continue;
    }
    // emplace leaves an existing entry alone, so seen[key] still holds the first line for the
    // message.
    if (!seen.emplace(key, in.line()).second)
      file_error(path, where + ": " + key + " again (first on line " + std::to_string(seen[key]) + ")");
    auto numbers = [&](size_t n) {
      std::vector<double> v;
      const char* p = value.c_str();
      for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        char* end = nullptr;
        double x = std::strtod(p, &end);
        // The number must end at a blank, a tab or the end of the line: "1.5x" is refused. So are
        // "nan" and overflowing input such as "1e999", leaving omission as the one way to say
        // unknown.
        if (end == p || (*end && *end != ' ' && *end != '\t') || !std::isfinite(x))
          file_error(path, where + ": " + key + ": \"" + std::string(p, std::strcspn(p, " \t")) + "\" is not a finite number");
        v.push_back(x);
        p = end;
      }
      // The exact count also keeps the copies into the fixed-size arrays below within bounds.
      if (v.size() != n)
        file_error(path, where + ": " + key + " holds " + std::to_string(v.size()) + " numbers, not " + std::to_string(n));
      return v;
    };
    auto one = [&] { return numbers(1)[0]; };
    if (key == "name") s.name = value;
    else if (key == "h") s.h = one();
    else if (key == "g") s.g = one();
    else if (key == "diameter_km") s.diameter_km = one();
    else if (key == "diameter_source") s.diameter_source = value;
    else if (key == "albedo") s.albedo = one();
    else if (key == "albedo_assumed") {
      if (value != "0" && value != "1") file_error(path, where + ": albedo_assumed must be 0 or 1");
      s.albedo_assumed = value == "1";
    } else if (key == "ceu_arcsec") s.ceu_arcsec = one();
    else if (key == "ceu_rate_arcsec_per_day") s.ceu_rate = one();
    else if (key == "ceu_jd") s.ceu_jd = one();
    else if (key == "epoch_jd") s.epoch_jd = one();
    else if (key == "kepler") {
      auto v = numbers(6);
      std::copy(v.begin(), v.end(), s.kepler.begin());
    } else if (key == "covariance_epoch_jd") s.covariance_epoch_jd = one();
    else if (key == "equinoctial") {
      auto v = numbers(6);
      std::copy(v.begin(), v.end(), s.equinoctial.begin());
    } else if (key == "covariance") {
      auto v = numbers(21);
      std::copy(v.begin(), v.end(), s.covariance.begin());
    } else {
      file_error(path, where + ": unknown key \"" + key + "\"");
    }
  }
  // Still true when the file held nothing but blank lines and comments.
  if (first) file_error(path, "empty: not an orbit sidecar");
  // Presence is checked by key because the struct's defaults, diameter 0 with source "none", would
  // pass the range checks unnoticed.
  for (const char* k : {"name", "diameter_km", "diameter_source", "epoch_jd", "kepler"})
    if (!seen.count(k)) file_error(path, std::string("no ") + k + " line");
  // Each count is 0 or 1, so the sum is 3 only when the whole group is there.
  int cov = static_cast<int>(seen.count("covariance_epoch_jd") + seen.count("equinoctial") + seen.count("covariance"));
  if (cov != 0 && cov != 3) file_error(path, "covariance_epoch_jd, equinoctial and covariance come together");
  s.has_covariance = cov == 3;
  if (seen.count("albedo_assumed") && !seen.count("albedo")) file_error(path, "albedo_assumed without albedo");
  std::string bad = orbit_sidecar_problem(s);
  if (!bad.empty()) {
    // name the line of the value at fault when it is one key's
    std::string key = bad.substr(0, bad.find_first_of(" :"));
    auto it = seen.find(key);
    // "kepler: e 1.2 is outside..." yields "kepler" and its line. A message about several keys,
    // such as "ceu_arcsec, ...", yields "ceu_arcsec," with the comma, matches no key and goes out
    // without a line number.
    file_error(path, (it != seen.end() ? "line " + std::to_string(it->second) + ": " : std::string()) + bad);
  }
  return s;
}
