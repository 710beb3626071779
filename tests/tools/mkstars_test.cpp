// mkstars: field stars fill the corridor about the track with the asked density and magnitude
// law; planted stars lie at the asked separation from the track at the asked time, on the asked
// side.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "formats/ephemfile.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

// The track of the fixture, continuous in k (days from its first point).
double track_ra(double k) { return 100.0 + 0.25 * k + 0.002 * k * k; }
double track_dec(double k) { return 20.0 - 0.1 * k; }

double sep_deg(double ra1, double dec1, double ra2, double dec2) {
  double a = std::sin((dec2 - dec1) * kDeg / 2), b = std::sin((ra2 - ra1) * kDeg / 2);
  return 2.0 * std::asin(std::sqrt(a * a + std::cos(dec1 * kDeg) * std::cos(dec2 * kDeg) * b * b)) / kDeg;
}

// Closest approach of the continuous track to a place: (k, separation in degrees).
std::pair<double, double> closest(double ra, double dec) {
  double best = 1e9, bk = 0;
  for (double k = 0; k <= 20.0; k += 0.01) {
    double s = sep_deg(ra, dec, track_ra(k), track_dec(k));
    if (s < best) best = s, bk = k;
  }
  for (double step = 0.005; step > 1e-9; step /= 2) {
    for (double k : {bk - step, bk + step}) {
      double s = sep_deg(ra, dec, track_ra(k), track_dec(k));
      if (s < best) best = s, bk = k;
    }
  }
  return {bk, best};
}

void write_track(const std::string& path) {
  DirectFile f(path, ephem_reclen, DirectFile::Mode::ReadWrite);
  write_ephem_header(f, make_ephem_header("test", 'D', 2460000.5, 22, 1.0, 100.0));
  for (int k = 0; k <= 20; ++k) write_ephem_point(f, 7 + k, {2460000.5 + k, track_ra(k), track_dec(k), 2.0, 150.0});
}

struct Star {
  double ra, dec;
  float plx, gmag;
};

std::vector<Star> read_zone(const std::string& path) {
  std::string s = read_file(path);
  std::vector<Star> out;
  for (size_t i = 0; i + 76 <= s.size(); i += 76) {
    Star st;
    std::memcpy(&st.ra, s.data() + i, 8);
    std::memcpy(&st.dec, s.data() + i + 8, 8);
    std::memcpy(&st.plx, s.data() + i + 20, 4);
    std::memcpy(&st.gmag, s.data() + i + 52, 4);
    out.push_back(st);
  }
  return out;
}

std::string zone_name(const TempDir& d, int nz, const char* ext) {
  char b[32];
  std::snprintf(b, sizeof b, "zone%04d.%s", nz, ext);
  return d.file(b);
}

}  // namespace

TEST(Mkstars, PlantedStarsAndField) {
  TempDir d;
  write_track(d.file("ephem.tem"));
  auto r = tool("mkstars", {"--density", "20000", "--halfwidth", "0.1", "--gmin", "12", "--gmax", "18", "--seed", "5",
                            "--plant", "2460010.8,3.0,16.5,N", "--plant", "2460004.2,8.0,17.0,S", "--out", d.path()},
                d.path());
  ASSERT_EQ(r.status, 0) << r.err;

  // planted stars: separation, time of closest approach and side, checked against the continuous
  // track; the printed zone and record hold the star with zero parallax
  struct Want { double k, sep; bool north_of_star; float mag; } want[] = {{10.3, 3.0, true, 16.5f}, {3.7, 8.0, false, 17.0f}};
  std::istringstream in(r.out);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ASSERT_LT(n, 2) << line;
    double jd, sep, mag, ra, dec;
    char side;
    int zone, rec;
    ASSERT_EQ(std::sscanf(line.c_str(), "planted jd=%lf sep=%lf mag=%lf side=%c ra=%lf dec=%lf zone=%d record=%d", &jd,
                          &sep, &mag, &side, &ra, &dec, &zone, &rec),
              8)
        << line;
    auto [k, s] = closest(ra, dec);
    EXPECT_NEAR(s * 3600.0, want[n].sep, 0.002) << line;
    EXPECT_NEAR(k, want[n].k, 0.001) << line;  // 1.4 minutes
    EXPECT_EQ(track_dec(k) > dec, want[n].north_of_star) << line;
    std::vector<Star> z = read_zone(zone_name(d, zone, "cat"));
    ASSERT_GE(rec, 1);
    ASSERT_LE(rec, static_cast<int>(z.size()));
    EXPECT_NEAR(z[rec - 1].ra, ra, 1e-9);
    EXPECT_NEAR(z[rec - 1].dec, dec, 1e-9);
    EXPECT_EQ(z[rec - 1].plx, 0.0f);
    EXPECT_EQ(z[rec - 1].gmag, want[n].mag);
    ++n;
  }
  EXPECT_EQ(n, 2);

  // field stars: within the corridor, density 20000 per square degree over its area, counts rising
  // 0.35 dex a magnitude (ratio 10^0.35 = 2.24 between neighbouring magnitudes)
  double length = 0;
  for (int k = 0; k < 20; ++k) length += sep_deg(track_ra(k), track_dec(k), track_ra(k + 1), track_dec(k + 1));
  int count = 0, m16 = 0, m17 = 0;
  for (int nz = 0; nz <= 1780; nz += 20) {
    std::vector<Star> z = read_zone(zone_name(d, nz, "cat"));
    if (z.empty()) continue;
    EXPECT_TRUE(nz == 1060 || nz == 1080 || nz == 1100) << nz;  // dec 17.9 to 20.1
    auto v = tool("evdump", {zone_name(d, nz, "cat")}, d.path());
    EXPECT_EQ(v.status, 0) << v.err;
    for (const Star& s : z) {
      if (s.plx == 0.0f) continue;
      ++count;
      if (count % 40 == 0) {
        EXPECT_LE(closest(s.ra, s.dec).second, 0.1 + 1e-6);
      }
      ASSERT_TRUE(s.gmag >= 12.0f && s.gmag <= 18.0f) << s.gmag;
      m16 += s.gmag >= 16.0f && s.gmag < 17.0f;
      m17 += s.gmag >= 17.0f && s.gmag < 18.0f;
    }
  }
  double expect = 20000.0 * length * 0.2;
  EXPECT_NEAR(count, expect, 0.02 * expect);
  EXPECT_NEAR(static_cast<double>(m17) / m16, std::pow(10.0, 0.35), 0.12);

  // the same seed writes the same files
  TempDir d2;
  write_track(d2.file("ephem.tem"));
  auto r2 = tool("mkstars", {"--density", "20000", "--halfwidth", "0.1", "--gmin", "12", "--gmax", "18", "--seed", "5",
                             "--plant", "2460010.8,3.0,16.5,N", "--plant", "2460004.2,8.0,17.0,S"},
                 d2.path());
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_TRUE(read_file(zone_name(d, 1000, "cat")) == read_file(zone_name(d2, 1000, "cat")));
}

// A planted star with a proper motion stands at the asked place at JD: its catalog place at epoch
// 2016.0 is that place less the motion over the Julian years from J2016.0 (JD 2457389.0), and its
// record holds the motion and parallax.
TEST(Mkstars, PlantedStarWithProperMotion) {
  TempDir d;
  write_track(d.file("ephem.tem"));
  auto r = tool("mkstars", {"--density", "0", "--plant", "2460010.8,3.0,16.5,N", "--plant",
                            "2460010.8,3.0,16.6,N,800,-600,50", "--out", d.path()},
                d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  double ra[2], dec[2];
  int zone[2], rec[2];
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ(std::sscanf(line.c_str(), "planted jd=%*f sep=%*f mag=%*f side=%*c ra=%lf dec=%lf zone=%d record=%d",
                          &ra[n], &dec[n], &zone[n], &rec[n]),
              4)
        << line;
  }
  const double years = (2460010.8 - 2457389.0) / 365.25;
  // mas; the places are printed to 1e-9 degree (0.0036 mas)
  EXPECT_NEAR((dec[0] - dec[1]) * 3.6e6, -600.0 * years, 0.01);
  EXPECT_NEAR((ra[0] - ra[1]) * std::cos(dec[1] * kDeg) * 3.6e6, 800.0 * years, 0.01);
  const std::string cat = read_file(zone_name(d, zone[1], "cat"));
  ASSERT_GE(rec[1], 1);
  ASSERT_LE(static_cast<size_t>(rec[1]) * 76, cat.size());
  float f[4];  // epoch, plx, rapm, decpm
  std::memcpy(f, cat.data() + (rec[1] - 1) * 76 + 16, sizeof f);
  EXPECT_EQ(f[0], 2016.0f);
  EXPECT_EQ(f[1], 50.0f);
  EXPECT_EQ(f[2], 800.0f);
  EXPECT_EQ(f[3], -600.0f);
}

// A planted time outside the track, a malformed plant and a missing ephemeris are refused.
TEST(Mkstars, RefusedInput) {
  TempDir d;
  write_track(d.file("ephem.tem"));
  struct Case { std::vector<std::string> args; std::string expect; } cases[] = {
      {{"--plant", "2459990.5,3,16"}, "JD outside the track"},
      {{"--plant", "2460003.5,3"}, "is not JD,SEP_ARCSEC,MAG[,N|S[,PMRA,PMDEC,PLX]]"},
      {{"--plant", "2460003.5,3,16,N,100"}, "is not JD,SEP_ARCSEC,MAG[,N|S[,PMRA,PMDEC,PLX]]"},
      {{"--plant", "2460003.5,3,16,N,1e9,0,1"}, "a proper motion beyond 100\"/yr"},
      {{"--plant", "2460003.5,3,16,N,0,0,-1"}, "a parallax outside 0 to 10\""},
      {{"--plant", "2460003.5,3,16,E"}, "side \"E\" is not N or S"},
      {{"--ephem", d.file("absent.tem")}, "absent.tem"}};
  for (const auto& c : cases) {
    auto r = tool("mkstars", c.args, d.path());
    EXPECT_EQ(r.status, 1) << c.expect;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
  }
  EXPECT_FALSE(testsupport::file_exists(d.file("zone0900.cat")));
}
