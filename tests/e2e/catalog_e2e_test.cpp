// End to end through the catalogs: Gaia zone files and a HIP2 file written with the program's
// file modules, a DE file from mkde's library, the time tables, and an asteroid moving along a
// great circle (0.4 degree a day, 0.5-day steps, ten days, across the zone boundary at 0
// degrees). Stars planted at chosen separations and times from the track, and a field of
// background stars farther out, are searched by the built program: every planted star within
// the limit and the magnitude range is reported once, at its time and separation, and nothing
// else is. The expectations are closed forms on the sphere: a star at angle sigma from the
// track's great circle, at track angle theta, passes at separation |sigma| when the asteroid
// reaches theta.
#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "formats/gaiafile.h"
#include "formats/hip2file.h"
#include "common/de_fit.h"
#include "e2e/dataset.h"
#include "formats/ephemfile.h"
#include "shared/recfile.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr double kJd0 = 2460370.5;   // 2024 March 1, 0 h
constexpr double kStep = 0.5;        // days
constexpr int kPoints = 21;          // two windows of 11 points
constexpr double kRate = 0.4 * ERFA_DD2R;  // radians per day along the track
constexpr double kLimit = 20.0;      // the separation answered, arcseconds (above the asteroid's own)

struct Vec {
  double v[3];
};

// The track: p(theta) = a cos theta + b sin theta, theta = rate (t - jd0); n = a x b.
struct Track {
  Vec a, b, n;
  Track() {
    double ra = 88.0 * ERFA_DD2R, dec = -0.3 * ERFA_DD2R;
    eraS2c(ra, dec, a.v);
    // Moving at position angle 75 degrees (east of north).
    double east[3] = {-std::sin(ra), std::cos(ra), 0.0};
    double north[3] = {-std::sin(dec) * std::cos(ra), -std::sin(dec) * std::sin(ra), std::cos(dec)};
    double pa = 75.0 * ERFA_DD2R;
    for (int i = 0; i < 3; ++i) b.v[i] = std::sin(pa) * east[i] + std::cos(pa) * north[i];
    eraPxp(a.v, b.v, n.v);
  }
  // Direction at theta, moved sigma toward n (north of the track for this motion).
  Vec at(double theta, double sigma) const {
    Vec p;
    for (int i = 0; i < 3; ++i)
      p.v[i] = std::cos(sigma) * (a.v[i] * std::cos(theta) + b.v[i] * std::sin(theta)) + std::sin(sigma) * n.v[i];
    return p;
  }
};

void radec(const Vec& p, double& ra_deg, double& dec_deg) {
  double ra, dec;
  eraC2s(const_cast<double*>(p.v), &ra, &dec);
  ra_deg = eraAnp(ra) / ERFA_DD2R;
  dec_deg = dec / ERFA_DD2R;
}

// A planted star: days from jd0, signed separation (arcseconds, + toward n), magnitude, catalog.
struct Plant {
  double days, sep;
  float mag;
  bool gaia;
  bool reported;
  std::string name = "";  // filled when written
};

struct Sorted {
  GaiaRecord rec;
  int plant;  // index into the plants, -1 for a background star
};

}  // namespace

TEST(CatalogEndToEnd, PlantedStarsAreFoundAndNothingElse) {
  testsupport::TempDir root;
  const e2e::Dataset ds{root.path(), root.file("kestu"), root.file("gaia"), root.file("run")};
  const std::string kestu = ds.kestu_data, gaia = ds.gaia_dir + "/", run = ds.run_dir;
  for (const std::string& d : {kestu + "/vondata", kestu + "/catalogs", gaia, run}) fs::create_directories(d);
  const std::string src = testsupport::source_dir();
  fs::copy_file(src + "/data/leapsec.dat", kestu + "/vondata/leapsec.dat");
  fs::copy_file(src + "/data/polynomials.dat", kestu + "/vondata/polynomials.dat");
  DeFitRequest req;
  req.start = kJd0 - 20;
  req.end = kJd0 + 30;
  req.path = kestu + "/vondata/de440.dat";
  write_de_file(req);

  Track track;
  // The asteroid's ephemeris: 21 points, 2 AU away.
  {
    DirectFile f(run + "/ephem.tem", ephem_reclen, DirectFile::Mode::ReadWrite);
    EphemHeader h = make_ephem_header("(9999) Catalogtest", 'O', kJd0, kPoints + 1, kStep, 10.0);
    write_ephem_header(f, h);
    for (int k = 0; k < kPoints; ++k) {
      double ra, dec;
      radec(track.at(kRate * k * kStep, 0.0), ra, dec);
      write_ephem_point(f, 7 + k, {kJd0 + k * kStep, ra, dec, 2.0, 120.0});
    }
  }

  // Stars within the limit and from G 16 to the limiting magnitude 19 are reported; the others
  // (too bright, too faint, too far) are not. HIP2 too reports a star of magnitude 17.
  std::vector<Plant> plants = {
      {1.3, 3.0, 17.0f, true, true, ""},   {2.2, -7.0, 18.5f, true, true, ""},  {3.7, 12.0, 16.2f, true, true, ""},
      {6.1, -15.0, 17.5f, true, true, ""}, {7.4, 1.0, 18.9f, true, true, ""},   {8.8, -18.0, 16.8f, true, true, ""},
      {4.4, 9.0, 17.3f, false, true, ""},  {2.9, 4.0, 15.0f, true, false, ""},  {5.6, -4.0, 19.6f, true, false, ""},
      {8.1, 30.0, 17.0f, true, false, ""}, {0.8, -25.0, 16.5f, true, false, ""},
  };

  // Gaia: the planted stars and 4000 background stars 60" to 0.3 degree from the track.
  std::map<int32_t, std::vector<Sorted>> zones;
  auto add = [&](const Vec& p, float mag, int plant) {
    double ra, dec;
    radec(p, ra, dec);
    GaiaRecord r{};
    r.ra = ra;
    r.dec = dec;
    r.epoch = 2016.0f;
    r.gmag = mag;
    zones[gaia_zone(dec)].push_back({r, plant});
  };
  uint64_t s = 12345;
  auto uniform = [&s]() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < 4000; ++i) {
    double theta = kRate * (-0.5 + 11.0 * uniform());
    double sigma = (60.0 + (0.3 * 3600.0 - 60.0) * uniform()) * ERFA_DAS2R * (uniform() < 0.5 ? -1 : 1);
    add(track.at(theta, sigma), static_cast<float>(12.0 + 8.0 * uniform()), -1);
  }
  for (size_t i = 0; i < plants.size(); ++i) {
    if (plants[i].gaia) add(track.at(kRate * plants[i].days, plants[i].sep * ERFA_DAS2R), plants[i].mag, static_cast<int>(i));
  }
  ASSERT_EQ(zones.size(), 2u);  // zones 880 and 900
  for (auto& [nz, stars] : zones) {
    std::sort(stars.begin(), stars.end(), [](const Sorted& x, const Sorted& y) { return x.rec.ra < y.rec.ra; });
    int32_t count[96] = {}, istart[96];
    for (const Sorted& st : stars) ++count[std::min(95, static_cast<int>(st.rec.ra / 3.75))];
    std::string text;
    int32_t next = 1;
    for (int b = 0; b < 96; ++b) {
      istart[b] = next;
      next += count[b];
      char line[64];
      std::snprintf(line, sizeof line, "%6.2f %8d %6d\n", b * 0.25, istart[b], count[b]);
      text += line;
    }
    testsupport::write_file(gaia_index_name(gaia, nz), text);
    DirectFile cat(gaia_star_name(gaia, nz), GaiaRecord::length, DirectFile::Mode::ReadWrite);
    for (size_t k = 0; k < stars.size(); ++k) {
      unsigned char buf[GaiaRecord::length];
      stars[k].rec.pack(buf);
      cat.write(static_cast<int64_t>(k + 1), buf);
      if (stars[k].plant >= 0) {
        char name[40];
        std::snprintf(name, sizeof name, "%04d:%08zu", nz, k);
        plants[static_cast<size_t>(stars[k].plant)].name = name;
      }
    }
  }

  // HIP2: every record of the zone table, stars of magnitude 8 spread over each zone; the
  // planted star takes the place of the record nearest to it in right ascension.
  {
    const int32_t total = nstct[18] - 1;
    std::vector<Hip2Record> recs(static_cast<size_t>(total));
    for (int k = 1; k <= 18; ++k) {
      int32_t size = nstct[k] - nstct[k - 1];
      for (int32_t i = 0; i < size; ++i) {
        Hip2Record& r = recs[static_cast<size_t>(nstct[k - 1] + i - 1)];
        r = Hip2Record{};
        r.inum = nstct[k - 1] + i;
        r.ra = 360.0 * (i + 0.5) / size;
        r.dec = 90.0 - 10.0 * (k - 1) - 10.0 * (0.02 + 0.96 * uniform());
        r.vmag = 8.0f;
      }
    }
    for (Plant& p : plants) {
      if (p.gaia) continue;
      double ra, dec;
      radec(track.at(kRate * p.days, p.sep * ERFA_DAS2R), ra, dec);
      int k = hip2_zone(dec);
      int32_t size = nstct[k] - nstct[k - 1];
      int32_t i = static_cast<int32_t>(ra / 360.0 * size);
      Hip2Record& r = recs[static_cast<size_t>(nstct[k - 1] + i - 1)];
      r.ra = ra;
      r.dec = dec;
      r.vmag = p.mag;
      char name[40];
      std::snprintf(name, sizeof name, "%06d       ", r.inum - 1);
      p.name = name;
    }
    std::string bytes(static_cast<size_t>(total) * Hip2Record::length, '\0');
    for (int32_t n = 0; n < total; ++n)
      recs[static_cast<size_t>(n)].pack(reinterpret_cast<unsigned char*>(bytes.data()) + static_cast<size_t>(n) * 36);
    testsupport::write_file(kestu + "/catalogs/hip2.cat", bytes);
  }

  testsupport::CommandResult r = e2e::run_program(ds, "19\n20\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Reported events: events.tem (names), the report lines (separation as printed), apul.dat
  // (time and the two places at the event).
  std::map<std::string, int> reported;
  {
    SequentialReader ev(run + "/events.tem");
    std::string rec;
    while (ev.next(rec)) {
      ASSERT_EQ(rec.size(), 71u);
      ++reported[rec.substr(4, 13)];
    }
  }
  struct Found {
    double jd, sep;
  };
  std::map<std::string, Found> found;
  {
    SequentialReader ap(run + "/apul.dat");
    std::string rec;
    while (ap.next(rec)) {
      ASSERT_EQ(rec.size(), 87u);
      std::string name = rec.substr(25, 13);
      double jd = get_field<double>(rec.data(), 38);
      double sep = eraSeps(get_field<double>(rec.data(), 46), get_field<double>(rec.data(), 54),
                           get_field<double>(rec.data(), 62), get_field<double>(rec.data(), 70));
      if (!found.count(name)) found[name] = {jd, sep / ERFA_DAS2R};
    }
  }
  std::string report = testsupport::read_file(run + "/tavolmink.out");

  int expected = 0;
  for (const Plant& p : plants) {
    ASSERT_FALSE(p.name.empty());
    if (!p.reported) {
      EXPECT_EQ(reported.count(p.name), 0u) << "reported: " << p.name;
      continue;
    }
    ++expected;
    EXPECT_EQ(reported[p.name], 1) << p.name;
    ASSERT_TRUE(found.count(p.name)) << "not found: " << p.name << "\n" << r.out;
    // 2 s in time, 0.01" in separation: the parabolas through three points of a great circle
    // over one day miss it by far less.
    EXPECT_NEAR(found[p.name].jd, kJd0 + p.days, 2.0 / 86400.0) << p.name;
    EXPECT_NEAR(found[p.name].sep, std::fabs(p.sep), 0.01) << p.name;
    // The report line: catalog code, name, separation F5.1, band.
    std::string code = p.gaia ? "GA  " : "HP  ";
    size_t at = report.find(code + p.name);
    ASSERT_NE(at, std::string::npos) << p.name;
    std::string line = report.substr(at, report.find('\n', at) - at);
    char sep[16];
    std::snprintf(sep, sizeof sep, "%5.1f", std::fabs(p.sep));
    EXPECT_EQ(line.substr(20, 5), sep) << line;
    EXPECT_EQ(line.substr(116, 1), p.gaia ? "G" : "V") << line;
    // n points north of this eastward track: a star on the n side sees the asteroid pass south.
    EXPECT_EQ(line.substr(69, 1), p.sep > 0 ? "S" : "N") << line;
  }
  EXPECT_EQ(static_cast<int>(reported.size()), expected) << r.out;
}
