// mkde: writes a planetary ephemeris in the JPL DE440 binary layout, fitted to ERFA's analytic
// models, for any span from 1900 to 2100. See common/de_fit.h for the models and the layout.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/de_fit.h"
#include "shared/failure.h"

namespace {

const char* const kUsage =
    "usage: mkde --start JD --end JD -o FILE [--no-nutations]\n"
    "Writes a DE440-layout binary planetary ephemeris (32-day records of 1018 Chebyshev\n"
    "coefficients, DE440's item table) covering the Julian dates (TDB) from START to END,\n"
    "fitted to ERFA's models: eraEpv00 (Earth), eraMoon98 (Moon), eraPlan94 (planets),\n"
    "eraNut06a (nutations, zero with --no-nutations). Dates from JD 2415020.5 (1900) to\n"
    "2488434.5 (2101); the span is widened to whole records on DE440's grid.\n";

bool parse_jd(const char* text, double& jd) {
  char* end = nullptr;
  jd = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(jd);
}

}  // namespace

int main(int argc, char** argv) {
  DeFitRequest req;
  bool have_start = false, have_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--no-nutations") {
      req.nutations = false;
      continue;
    }
    if ((a == "--start" || a == "--end" || a == "-o") && i + 1 < argc) {
      const char* v = argv[++i];
      if (a == "-o") {
        req.path = v;
      } else {
        double jd;
        if (!parse_jd(v, jd)) {
          std::fprintf(stderr, "mkde: %s: '%s' is not a Julian date\n", a.c_str(), v);
          return 2;
        }
        (a == "--start" ? req.start : req.end) = jd;
        (a == "--start" ? have_start : have_end) = true;
      }
      continue;
    }
    std::fprintf(stderr, "mkde: unknown or incomplete argument '%s'\n%s", a.c_str(), kUsage);
    return 2;
  }
  if (!have_start || !have_end || req.path.empty()) {
    std::fprintf(stderr, "mkde: --start, --end and -o are required\n%s", kUsage);
    return 2;
  }
  try {
    DeFitResult r = write_de_file(req);
    std::printf("%s: %d records, JD %.1f to %.1f\n", req.path.c_str(), r.records, r.first, r.last);
  } catch (const RunEnd& e) {
    e.report("mkde");
    return e.status() == 0 ? 1 : e.status();
  }
  return 0;
}
