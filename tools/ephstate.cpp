// ephstate: checks a JPL DE-format binary file and prints states from it through the program's own
// reader and requests, so that a file can be tried before a long run.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ephem/byteorder.h"
#include "ephem/jplsub.h"
#include "shared/failure.h"
#include "shared/recfile.h"

namespace {

const char* const kUsage =
    "usage: ephstate DEFILE [--info] [TARGET CENTRE JD [JD ...]]\n"
    "Prints the position (AU) and velocity (AU/day) of TARGET relative to CENTRE at each Julian\n"
    "date (TDB), one line each: JD TARGET CENTRE x y z vx vy vz. Body codes: 1 Mercury, 2 Venus,\n"
    "3 Earth, 4 Mars, 5 Jupiter, 6 Saturn, 7 Uranus, 8 Neptune, 9 Pluto, 10 Moon, 11 Sun,\n"
    "12 solar-system barycentre, 13 Earth-Moon barycentre; targets 14 (nutations: dpsi, deps\n"
    "and rates, radians) and 15 (librations) take any centre.\n"
    "--info prints the header (title, span, step, constants, AU, EMRAT, item table) and checks that\n"
    "every data record is present and covers its interval.\n";

const char* const kItems[13] = {"Mercury", "Venus", "Earth-Moon barycentre", "Mars", "Jupiter", "Saturn",
                                "Uranus", "Neptune", "Pluto", "Moon (geocentric)", "Sun", "Nutations",
                                "Librations"};

std::string trimmed(const char* text, size_t n) {
  std::string s(text, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Prints the header and checks every data record; returns false when a record is missing or
// does not cover its interval.
bool info(JplReader& r, const std::string& path) {
  const JplReader::Header& h = r.header();
  for (const auto& line : h.title) std::printf("Title: %s\n", trimmed(line, 84).c_str());
  std::printf("Span: JD %.2f to %.2f, %.2f days per record\n", h.span[0], h.span[1], h.span[2]);
  std::printf("Ephemeris number: %d\n", h.ephnum);
  std::printf("Constants: %d\n", h.nconst);
  std::printf("AU: %.6f km\n", h.aukm);
  std::printf("EMRAT: %.17g\n", h.emratio);
  for (int k = 0; k < 400 && k < h.nconst; ++k) {
    std::string name = trimmed(h.conname[k], 6);
    if (name == "GMS" || name == "GMB" || name == "DENUM" || name == "CLIGHT")
      std::printf("Constant %-6s %.17g\n", name.c_str(), h.conval[k]);
  }
  std::printf("Items: %-24s %6s %6s %6s\n", "", "first", "coeffs", "sets");
  for (int k = 0; k < 13; ++k)
    std::printf("%5d  %-24s %6d %6d %6d\n", k + 1, kItems[k], h.coefptr[k][0], h.coefptr[k][1], h.coefptr[k][2]);

  double nrec = (h.span[1] - h.span[0]) / h.span[2];
  int64_t need = static_cast<int64_t>(std::ceil(nrec - 1e-9));
  DirectFile f(path, JplReader::reclen, DirectFile::Mode::Read);
  int64_t have = f.records() - 2;
  std::printf("Data records: %lld in the file, %lld for the span\n", static_cast<long long>(have),
              static_cast<long long>(need));
  bool ok = true;
  if (have < need) {
    std::fprintf(stderr, "ephstate: %s: the file holds %lld data records, its span needs %lld\n", path.c_str(),
                 static_cast<long long>(have), static_cast<long long>(need));
    ok = false;
  }
  std::vector<double> buf(JplReader::ncoeffs);
  for (int64_t n = 0; n < need && n < have; ++n) {
    f.read(n + 3, buf.data());
    if (r.hosttype == 0) {
      rl8fix(buf[0]);
      rl8fix(buf[1]);
    }
    double start = h.span[0] + static_cast<double>(n) * h.span[2];
    if (buf[0] != start || buf[1] != start + h.span[2]) {
      std::fprintf(stderr, "ephstate: %s: record %lld covers JD %.2f to %.2f, expected %.2f to %.2f\n", path.c_str(),
                   static_cast<long long>(n + 3), buf[0], buf[1], start, start + h.span[2]);
      ok = false;
      break;
    }
  }
  if (ok) std::printf("Check: every data record present and in order\n");
  return ok;
}

bool parse_int(const char* text, int& v) {
  char* end = nullptr;
  long x = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || x < -1000 || x > 1000) return false;
  v = static_cast<int>(x);
  return true;
}

bool parse_real(const char* text, double& v) {
  char* end = nullptr;
  v = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(v);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string path = args[0];
  bool want_info = false;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--info") {
      want_info = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  int target = 0, centre = 0;
  std::vector<double> dates;
  if (!rest.empty()) {
    if (rest.size() < 3 || !parse_int(rest[0].c_str(), target) || !parse_int(rest[1].c_str(), centre)) {
      std::fprintf(stderr, "ephstate: expected TARGET CENTRE JD [JD ...]\n%s", kUsage);
      return 2;
    }
    if (target < 1 || target > 15 || centre < 1 || centre > 13) {
      std::fprintf(stderr, "ephstate: target must be 1 to 15 and centre 1 to 13 (got %d %d)\n", target, centre);
      return 2;
    }
    for (size_t i = 2; i < rest.size(); ++i) {
      double jd;
      if (!parse_real(rest[i].c_str(), jd)) {
        std::fprintf(stderr, "ephstate: '%s' is not a Julian date\n", rest[i].c_str());
        return 2;
      }
      dates.push_back(jd);
    }
  }
  if (!want_info && dates.empty()) want_info = true;

  const uint8_t hosttype = std::endian::native == std::endian::little ? 1 : 0;
  JplReader r(path, hosttype);
  int status = 0;
  try {
    if (want_info && !info(r, path)) status = 1;
    for (double jd : dates) {
      double pv[6];
      int32_t inside = 0;
      if (target == centre) r.header();
      r.pleph(jd, target, centre, pv, inside);
      if (target != centre && inside == 0) {
        std::fprintf(stderr, "ephstate: %s: JD %.6f is outside the file's span %.2f to %.2f\n", path.c_str(), jd,
                     r.header().span[0], r.header().span[1]);
        status = 1;
        continue;
      }
      std::printf("%.6f %d %d", jd, target, centre);
      for (double v : pv) std::printf(" %.17e", v);
      std::printf("\n");
    }
  } catch (const RunEnd& e) {
    e.report("ephstate");
    return e.status() == 0 ? 1 : e.status();
  }
  std::fflush(stdout);
  return status;
}
