// ephstate: checks a JPL DE-format binary file and prints states from it through the program's own
// reader and requests, so that a file can be tried before a long run.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/toolcli.h"
#include "ephem/byteorder.h"
#include "ephem/jplsub.h"
#include "shared/failure.h"
#include "shared/recfile.h"

namespace {

// Turns a file name and an optional query into a header report, state lines or both. main checks
// the arguments first, then opens the file once through JplReader; info prints the header and
// walks the data records, and the date loop asks the same reader's pleph for each state. info also
// opens the file a second time as plain fixed-length records, so its check sees the dates as
// stored rather than as the reader interprets them. A failed check or a date outside the span sets
// exit status 1 without stopping the remaining dates.
const char* const kNotes =
    "Prints the position (AU) and velocity (AU/day) of TARGET relative to CENTRE at each Julian\n"
    "date (TDB), one line each: JD TARGET CENTRE x y z vx vy vz. Body codes: 1 Mercury, 2 Venus,\n"
    "3 Earth, 4 Mars, 5 Jupiter, 6 Saturn, 7 Uranus, 8 Neptune, 9 Pluto, 10 Moon, 11 Sun,\n"
    "12 solar-system barycentre, 13 Earth-Moon barycentre; targets 14 (nutations: dpsi, deps\n"
    "and rates, radians) and 15 (librations) take any centre.\n"
    "--info (the default without dates) prints the header (title, span, step, constants, AU,\n"
    "EMRAT, item table) and checks that every data record is present and covers its interval.\n"
    "\n"
    "Exit status: 0 success; 1 a file that cannot be read, a bad record or a date outside the\n"
    "file (the file named); 2 a usage error.\n";

const char* const kItems[13] = {"Mercury", "Venus", "Earth-Moon barycentre", "Mars", "Jupiter", "Saturn",
                                "Uranus", "Neptune", "Pluto", "Moon (geocentric)", "Sun", "Nutations",
                                "Librations"};

// Header texts are fixed-length fields without a terminator, so the length comes from the caller.
// Blanks and NULs are stripped at the end only; an all-blank field gives an empty string.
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
  // At most the first 400 names are looked at, even when nconst is larger.
  for (int k = 0; k < 400 && k < h.nconst; ++k) {
    std::string name = trimmed(h.conname[k], 6);
    if (name == "GMS" || name == "GMB" || name == "DENUM" || name == "CLIGHT")
      std::printf("Constant %-6s %.17g\n", name.c_str(), h.conval[k]);
  }
  std::printf("Items: %-24s %6s %6s %6s\n", "", "first", "coeffs", "sets");
  for (int k = 0; k < 13; ++k)
    std::printf("%5d  %-24s %6d %6d %6d\n", k + 1, kItems[k], h.coefptr[k][0], h.coefptr[k][1], h.coefptr[k][2]);

  double nrec = (h.span[1] - h.span[0]) / h.span[2];
  // The 1e-9 keeps rounding in the division from asking for one record too many: 2.0000000001
  // gives 2, while a real part interval such as 2.5 still gives 3.
  int64_t need = static_cast<int64_t>(std::ceil(nrec - 1e-9));
  DirectFile f(path, JplReader::reclen, DirectFile::Mode::Read);
  // The first two records hold the header, so data record n, counted from 0, is file record n + 3.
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
  // Bounded by both counts: a short file has been reported above, and the records it does hold are
  // still checked.
  for (int64_t n = 0; n < need && n < have; ++n) {
    f.read(n + 3, buf.data());
    // These bytes did not come through the reader, so on a big-endian host (hosttype 0) the two
    // dates need rl8fix here before they can be compared.
    if (r.hosttype == 0) {
      rl8fix(buf[0]);
      rl8fix(buf[1]);
    }
    // Multiplied out from the span's start rather than summed, so no rounding builds up. With a
    // start of 2451536.5 and 32-day records, n = 2 must cover 2451600.5 to 2451632.5; the
    // comparison is exact.
    double start = h.span[0] + static_cast<double>(n) * h.span[2];
    if (buf[0] != start || buf[1] != start + h.span[2]) {
      std::fprintf(stderr, "ephstate: %s: record %lld covers JD %.2f to %.2f, expected %.2f to %.2f\n", path.c_str(),
                   static_cast<long long>(n + 3), buf[0], buf[1], start, start + h.span[2]);
      ok = false;
      // One missing or extra record would shift all those after it, so the first mismatch ends the
      // check.
      break;
    }
  }
  if (ok) std::printf("Check: every data record present and in order\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  ToolCli cli("ephstate", "Checks a JPL DE-format binary file and prints states from it.", kNotes);
  std::string path;
  bool want_info = false;
  std::vector<std::string> rest;
  cli.app().add_option("DEFILE", path, "the DE binary file")->required();
  cli.app().add_option("QUERY", rest, "TARGET CENTRE JD [JD ...]: body codes, then Julian dates (TDB)");
  cli.app().add_flag("--info", want_info, "print the header and check every record");
  return cli.run(argc, argv, [&] {
    long target = 0, centre = 0;
    std::vector<double> dates;
    if (!rest.empty()) {
      // Arguments are checked before the file is opened, so a usage error is reported even when
      // the file is unreadable.
      if (rest.size() < 3 || !parse_integer(rest[0], target) || !parse_integer(rest[1], centre))
        throw UsageError("expected TARGET CENTRE JD [JD ...] after DEFILE");
      if (target < 1 || target > 15 || centre < 1 || centre > 13)
        throw UsageError("target must be 1 to 15 and centre 1 to 13 (got " + rest[0] + " " + rest[1] + ")");
      for (size_t i = 2; i < rest.size(); ++i) {
        double jd;
        if (!parse_number(rest[i], jd)) throw UsageError("'" + rest[i] + "' is not a Julian date");
        dates.push_back(jd);
      }
    }
    if (!want_info && dates.empty()) want_info = true;

    const uint8_t hosttype = std::endian::native == std::endian::little ? 1 : 0;
    JplReader r(path, hosttype);
    int status = 0;
    if (want_info && !info(r, path)) status = 1;
    for (double jd : dates) {
      double pv[6];
      int32_t inside = 0;
      if (target == centre) r.header();
      r.pleph(jd, static_cast<int32_t>(target), static_cast<int32_t>(centre), pv, inside);
      // With target equal to centre, inside is not consulted and the line is printed whatever the
      // date.
      if (target != centre && inside == 0) {
        std::fprintf(stderr, "ephstate: %s: JD %.6f is outside the file's span %.2f to %.2f\n", path.c_str(), jd,
                     r.header().span[0], r.header().span[1]);
        status = 1;
        continue;
      }
      std::printf("%.6f %ld %ld", jd, target, centre);
      // 17 decimals in exponent form give 18 significant digits, enough to read back the same
      // double.
      for (double v : pv) std::printf(" %.17e", v);
      std::printf("\n");
    }
    std::fflush(stdout);
    return status;
  });
}
