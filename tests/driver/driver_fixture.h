// Fixtures of the driver tests: synthetic asteroid ephemerides, planted stars offered to the
// candidate test by a stand-in catalog search, and a run in a temporary folder with its terminal
// output captured.
#pragma once
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "catalog/search.h"
#include "catalog/teststar.h"
#include "formats/ephemfile.h"
#include "driver/run.h"
#include "shared/failure.h"
#include "support/test_support.h"

namespace drivertest {

constexpr double kPi = 3.141592653589793;
constexpr double kRad = kPi / 180.0;
constexpr double kArcsec = kPi / 648000.0;

// A star offered by the stand-in search: place in hours and degrees, magnitude, catalog.
struct Star {
  double ra_h = 0.0;
  double dec_deg = 0.0;
  float mag = 17.0f;
  bool gaia = true;
  int32_t nz = 20;
  int32_t nstar = 1;
};

// What the stand-in search saw at each search: the epoch and the geometry of const_.
struct SearchCall {
  double jdut;
  const_ cst;
};

// Offers every planted star of its catalog to teststar, as the real searches do with the stars
// inside their right-ascension and declination window.
class PlantedStars : public StarSearch {
 public:
  PlantedStars(const std::vector<Star>& stars, std::vector<SearchCall>& calls) : stars_(stars), calls_(calls) {}
  void gaiasrch(const const_& c, double jdut, CandidateList& out) override {
    calls_.push_back({jdut, c});
    for (const Star& s : stars_)
      if (s.gaia) teststar(c, "GA  ", out, s.ra_h, s.dec_deg, s.mag, s.nz, s.nstar);
  }
  void hip2srch(const const_& c, double, CandidateList& out) override {
    for (const Star& s : stars_)
      if (!s.gaia) teststar(c, "HP  ", out, s.ra_h, s.dec_deg, s.mag, 0, s.nstar);
  }

 private:
  const std::vector<Star>& stars_;
  std::vector<SearchCall>& calls_;
};

// One point of a synthetic track: ra, dec in degrees at step k (0 for record 7).
struct TrackPoint {
  double ra, dec;
};

// Writes ephem.tem: the header and numeph - 1 points at records 7 to numeph + 5, point k at
// jd0 + k units, distance rg and solar elongation 100 + k degrees.
inline void write_track(const std::string& path, const EphemHeader& h, double rg,
                        const std::function<TrackPoint(int)>& track) {
  DirectFile f(path, ephem_reclen, DirectFile::Mode::ReadWrite);
  write_ephem_header(f, h);
  for (int k = 0; k + 7 <= h.numeph + 5; ++k) {
    TrackPoint t = track(k);
    write_ephem_point(f, k + 7, {h.jd0 + k * h.units, t.ra, t.dec, rg, 100.0 + k});
  }
}

// A run in a temporary folder with planted stars; the terminal output and the print commands are
// kept.
struct DriverRun {
  testsupport::TempDir dir;
  std::vector<Star> stars;
  std::vector<SearchCall> calls;
  std::vector<std::string> commands;
  std::string terminal;
  RunSummary summary;

  std::string file(const char* name) const { return dir.file(name); }
  std::string report() const { return testsupport::read_file(dir.file("tavolmink.out")); }

  // Runs with the given answers; a RunEnd propagates.
  void run(const std::string& answers) {
    std::FILE* in = fmemopen(const_cast<char*>(answers.data()), answers.size(), "r");
    std::FILE* out = std::tmpfile();
    RunSetup setup;
    setup.in = in;
    setup.out = out;
    setup.folder = dir.path();
    setup.searches = [this](const RunParams&) { return std::make_unique<PlantedStars>(stars, calls); };
    setup.shell = [this](const std::string& cmd) { commands.push_back(cmd); };
    auto collect = [&] {
      std::fflush(out);
      std::rewind(out);
      terminal.clear();
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) terminal.append(buf, n);
      std::fclose(out);
      std::fclose(in);
    };
    try {
      summary = run_in(setup);
    } catch (...) {
      collect();
      throw;
    }
    collect();
  }

 private:
  static RunSummary run_in(const RunSetup& setup) { return ::run(setup); }
};

// Lines of a text.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Records of a sequential file (length-framed).
inline std::vector<std::string> records_of(const std::string& path) {
  std::vector<std::string> out;
  SequentialReader r(path);
  std::string data;
  while (r.next(data)) out.push_back(data);
  return out;
}

}  // namespace drivertest
