// Fixtures of the catalog tests: Gaia zone pairs and HIP2 files written with the program's file
// modules, a small planetary ephemeris and the time tables for star places.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/gaiafile.h"
#include "formats/hip2file.h"
#include "common/de_fit.h"
#include "ephem/jplsub.h"
#include "shared/params.h"
#include "shared/recfile.h"
#include "time/etut8.h"

namespace cattest {

constexpr double kDrad = 0.017453292519943295;
constexpr double kHrad = 0.2617993877991494;

// Parameter block with a tangent point (ra0h hours, dec0d degrees) and a search box in standard
// coordinates (radians), catalog code "GA  ".
inline const_ box_at(double ra0h, double dec0d, double tmin, double tmax, double emin, double emax) {
  const_ c;
  c.ra0 = ra0h * kHrad;
  c.dec0 = dec0d * kDrad;
  c.sdec0 = std::sin(c.dec0);
  c.cdec0 = std::sqrt(1.0 - c.sdec0 * c.sdec0);
  c.tsemin = tmin;
  c.tsemax = tmax;
  c.etamin = emin;
  c.etamax = emax;
  return c;
}

// Deterministic numbers in [0, 1).
struct Lcg {
  uint64_t s;
  explicit Lcg(uint64_t seed) : s(seed * 2862933555777941757ULL + 3037000493ULL) {}
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

// A Gaia record with its place (degrees), epoch and magnitude; no motion, no parallax.
inline GaiaRecord gaia_star(double ra_deg, double dec_deg, float gmag = 17.0f, float epoch = 2016.0f) {
  GaiaRecord r{};
  r.ra = ra_deg;
  r.dec = dec_deg;
  r.epoch = epoch;
  r.gmag = gmag;
  return r;
}

// Index lines of records sorted by right ascension: bin b (0.25 h = 3.75 degrees) holds the
// records with b - 1 <= ra / 3.75 < b; an empty bin starts at the next record.
inline void natural_index(const std::vector<GaiaRecord>& recs, int32_t istart[96], int32_t count[96]) {
  for (int b = 0; b < 96; ++b) count[b] = 0;
  for (const GaiaRecord& r : recs) {
    int b = static_cast<int>(std::floor(r.ra / 3.75));
    if (b < 0) b = 0;
    if (b > 95) b = 95;
    ++count[b];
  }
  int32_t next = 1;
  for (int b = 0; b < 96; ++b) {
    istart[b] = next;
    next += count[b];
  }
}

inline void write_index(const std::string& path, const int32_t istart[96], const int32_t count[96]) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (int b = 0; b < 96; ++b) std::fprintf(f, "%7.2f %9d %7d\n", b * 0.25, istart[b], count[b]);
  std::fclose(f);
}

inline void write_stars(const std::string& path, const std::vector<GaiaRecord>& recs) {
  std::vector<unsigned char> buf(recs.size() * GaiaRecord::length);
  for (size_t i = 0; i < recs.size(); ++i) recs[i].pack(buf.data() + i * GaiaRecord::length);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!buf.empty()) std::fwrite(buf.data(), 1, buf.size(), out);
  std::fclose(out);
}

// Writes zone nz under dir (a prefix ending in "/"): the records as given (sorted by the caller)
// and their natural index.
inline void write_zone(const std::string& dir, int32_t nz, const std::vector<GaiaRecord>& recs) {
  int32_t istart[96], count[96];
  natural_index(recs, istart, count);
  write_index(gaia_index_name(dir, nz), istart, count);
  write_stars(gaia_star_name(dir, nz), recs);
}

// A HIP2 file holding every record of the zone table: zone k's records evenly spread in right
// ascension, at declinations spread over the zone; star number = record number; no motion.
inline void write_hip2(const std::string& path, uint64_t seed) {
  Lcg rng(seed);
  const int32_t total = nstct[18] - 1;
  std::vector<unsigned char> buf(static_cast<size_t>(total) * Hip2Record::length);
  for (int k = 1; k <= 18; ++k) {
    int32_t size = nstct[k] - nstct[k - 1];
    for (int32_t i = 0; i < size; ++i) {
      int32_t n = nstct[k - 1] + i;
      Hip2Record r{};
      r.inum = n;
      r.ra = 360.0 * (i + 0.5) / size;
      r.dec = 90.0 - 10.0 * (k - 1) - 10.0 * (0.02 + 0.96 * rng.next());
      r.vmag = 8.0f;
      r.pack(buf.data() + static_cast<size_t>(n - 1) * Hip2Record::length);
    }
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(buf.data(), 1, buf.size(), out);
  std::fclose(out);
}

// The planetary ephemeris and time scales of the star places: a DE file made by mkde's library
// for jd_from..jd_to, and the program's time tables.
struct Ephemeris {
  std::unique_ptr<JplReader> jpl;
  std::unique_ptr<TimeScales> ts;
  Ephemeris(const std::string& path, double jd_from, double jd_to, const std::string& source_dir) {
    DeFitRequest req;
    req.start = jd_from;
    req.end = jd_to;
    req.path = path;
    req.nutations = false;
    write_de_file(req);
    jpl = std::make_unique<JplReader>(path, uint8_t{1});
    ts = std::make_unique<TimeScales>(*jpl, source_dir + "/data/leapsec.dat", source_dir + "/data/polynomials.dat");
  }
};

}  // namespace cattest
