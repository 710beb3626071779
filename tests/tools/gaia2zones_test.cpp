// gaia2zones: archive CSV rows become 76-byte zone records sorted by right ascension with a
// 96-bin index and a record-aligned sidecar of identity and quality; bad rows are reported by file
// and line and never written; rows without a G magnitude are skipped and counted.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <zlib.h>

#include "shared/csvtable.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

std::string zone_file(const TempDir& d, int nz, const char* ext) {
  char b[32];
  std::snprintf(b, sizeof b, "zone%04d.%s", nz, ext);
  return d.file(b);
}

// The expected record, field by field at the offsets of the zone file layout.
std::string gaia_bytes(double ra, double dec, float epoch, float plx, float pmra, float pmdec, const float sig[5],
                       float g, float sg, float bp, float sbp, float rp, float srp) {
  Bytes r(76);
  r.at(0, ra).at(8, dec).at(16, epoch).at(20, plx).at(24, pmra).at(28, pmdec);
  for (int k = 0; k < 5; ++k) r.at(32 + 4 * k, sig[k]);
  r.at(52, g).at(56, sg).at(60, bp).at(64, sbp).at(68, rp).at(72, srp);
  return r.b;
}

}  // namespace

// Columns in another order than the archive's, no ref_epoch, flux columns instead of magnitude
// uncertainties, a two-parameter solution, and rows in several zones; then bad rows.
TEST(Gaia2Zones, RecordsIndexAndBadRows) {
  TempDir d;
  write_file(d.file("in.csv"),
             "# a comment line\n"
             "phot_g_mean_mag,dec,ra,pmdec,pmra,parallax,ra_error,dec_error,parallax_error,pmra_error,"
             "pmdec_error,phot_g_mean_flux,phot_g_mean_flux_error,phot_bp_mean_mag,phot_rp_mean_mag\n"
             "17.5,0.5,10.0,-2.5,1.5,0.75,0.1,0.2,0.3,0.4,0.5,1000,2,18.0,16.9\n"      // line 3
             "16.25,1.9,5.0,,,,0.6,0.7,,,,500,,,\n"                                  // line 4: 2-parameter
             "19.0,-89.5,200.0,0,0,0,0,0,0,0,0,,,,\n"                                // line 5: zone 0
             "12.0,90.0,359.5,0,0,0,0,0,0,0,0,,,,\n"                                 // line 6: zone 1780
             "17.0,abc,10.0,0,0,0,0,0,0,0,0,,,,\n"                                   // line 7: bad dec
             "17.0,95.0,10.0,0,0,0,0,0,0,0,0,,,,\n"                                  // line 8: dec > 90
             ",5.0,10.0,0,0,0,0,0,0,0,0,,,,\n"                                       // line 9: no G, skipped
             "17.0,5.0\n");                                                          // line 10: short
  auto r = tool("gaia2zones", {"--out", d.path(), d.file("in.csv")}, d.path());
  EXPECT_EQ(r.status, 2) << r.err;
  for (int line : {7, 8, 10})
    EXPECT_NE(r.err.find(d.file("in.csv") + ":" + std::to_string(line) + ":"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(d.file("in.csv") + ":9:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("3 bad rows"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 row without a G magnitude"), std::string::npos) << r.err;
  // the one-line summary comes before the list of bad rows
  EXPECT_LT(r.err.find("stars written"), r.err.find(d.file("in.csv") + ":7:")) << r.err;
  EXPECT_NE(r.err.find("no ref_epoch column"), std::string::npos) << r.err;

  // every zone pair exists; the index of an empty zone has count 0 everywhere
  for (int nz = 0; nz <= 1780; nz += 20) {
    ASSERT_TRUE(testsupport::file_exists(zone_file(d, nz, "cat"))) << nz;
    ASSERT_TRUE(testsupport::file_exists(zone_file(d, nz, "acc"))) << nz;
    ASSERT_TRUE(testsupport::file_exists(zone_file(d, nz, "sid"))) << nz;
  }
  EXPECT_EQ(read_file(zone_file(d, 20, "cat")).size(), 0u);
  EXPECT_EQ(count_lines(read_file(zone_file(d, 20, "acc"))), 96);

  // zone 900 (0 to +2 degrees): the star at ra 5 first, then the one at ra 10
  const float sig1[5] = {0.6f, 0.7f, 0, 0, 0};
  const float sig2[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  std::string want = gaia_bytes(5.0, 1.9, 2016.0f, 0, 0, 0, sig1, 16.25f, 0, NAN, 0, NAN, 0) +
                     gaia_bytes(10.0, 0.5, 2016.0f, 0.75f, 1.5f, -2.5f, sig2, 17.5f,
                                static_cast<float>(1.0857 * 2 / 1000), 18.0f, 0, 16.9f, 0);
  std::string got = read_file(zone_file(d, 900, "cat"));
  ASSERT_EQ(got.size(), want.size());
  // NaN magnitudes compare by bit pattern of a quiet NaN, so compare field by field there
  for (size_t i = 0; i < want.size(); ++i) {
    size_t off = i % 76;
    if ((off >= 60 && off < 64) || (off >= 68 && off < 72)) continue;
    EXPECT_EQ(got[i], want[i]) << "byte " << i;
  }
  float bp;
  std::memcpy(&bp, got.data() + 60, 4);
  EXPECT_TRUE(std::isnan(bp));
  // ra 5 deg = 0.333 h: bin 2; ra 10 deg = 0.667 h: bin 3; empty bins point at the next record
  std::string acc = read_file(zone_file(d, 900, "acc"));
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < acc.size()) {
    size_t e = acc.find('\n', p);
    lines.push_back(acc.substr(p, e - p));
    p = e + 1;
  }
  ASSERT_EQ(lines.size(), 96u);
  auto fields = [](const std::string& s) {
    double a, b, c;
    EXPECT_EQ(std::sscanf(s.c_str(), "%lf %lf %lf", &a, &b, &c), 3) << s;
    return std::vector<double>{a, b, c};
  };
  EXPECT_EQ(fields(lines[0]), (std::vector<double>{0.0, 1, 0}));
  EXPECT_EQ(fields(lines[1]), (std::vector<double>{0.25, 1, 1}));
  EXPECT_EQ(fields(lines[2]), (std::vector<double>{0.5, 2, 1}));
  EXPECT_EQ(fields(lines[95]), (std::vector<double>{23.75, 3, 0}));
  // the poles: -89.5 in zone 0, +90 in zone 1780
  EXPECT_EQ(read_file(zone_file(d, 0, "cat")).size(), 76u);
  EXPECT_EQ(read_file(zone_file(d, 1780, "cat")).size(), 76u);
  // no temporary files left behind
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(d.path())) entries += e.path().extension() != ".csv";
  EXPECT_EQ(entries, 270);
}

// A file that lacks a required column, or does not exist, is refused and no zone file is written.
TEST(Gaia2Zones, RefusedInputWritesNothing) {
  TempDir d;
  write_file(d.file("in.csv"), "ra,phot_g_mean_mag\n1,17\n");
  struct Case { std::string file, expect; } cases[] = {
      {d.file("in.csv"), "no column \"dec\""}, {d.file("absent.csv"), "cannot open"}};
  for (const auto& c : cases) {
    auto r = tool("gaia2zones", {"--out", d.path(), c.file}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
  }
  EXPECT_FALSE(testsupport::file_exists(zone_file(d, 900, "cat")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);
}

// A missing output folder is made before the input is read; one that cannot be made is refused
// before reading (the input here is missing too: the folder is named, not the input).
TEST(Gaia2Zones, OutputFolderBeforeInput) {
  TempDir d;
  write_file(d.file("in.csv"), "ra,dec,phot_g_mean_mag\n10,0.5,17\n");
  write_file(d.file("plain"), "");
  auto r = tool("gaia2zones", {"--out", d.file("new/zones"), d.file("in.csv")}, d.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 star written"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(d.file("new/zones")));
  r = tool("gaia2zones", {"--out", d.file("plain/zones"), d.file("absent.csv")}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(d.file("plain/zones")), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("absent.csv"), std::string::npos) << r.err;
}

// The real archive rows: M67 DR3 cone (no ref_epoch, 854 two-parameter solutions, 4 rows without
// a G magnitude, skipped: exit status 0) and a DR2 box (ref_epoch 2015.5); the output passes
// evdump's consistency checks, and every star's source_id reads back from the sidecar at its
// record, with the place and the quality columns of its row.
TEST(Gaia2Zones, RealArchiveRows) {
  REQUIRE_SHARED_DATA();
  TempDir d;
  std::string dr3 = testsupport::shared_data_dir() + "/gaia/gaiadr3_m67_cone0p5deg.csv";
  std::string dr2 = testsupport::shared_data_dir() + "/gaia/gaiadr2_legacypipe_testcase3.csv";
  auto r = tool("gaia2zones", {"--out", d.path(), dr3, dr2}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("4 rows without a G magnitude skipped"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("bad row"), std::string::npos) << r.err;
  // M67 (dec 11.3 to 12.3) fills zones 1000 and 1020; the DR2 box (dec 11.87) zone 1000
  size_t n1000 = read_file(zone_file(d, 1000, "cat")).size() / 76;
  size_t n1020 = read_file(zone_file(d, 1020, "cat")).size() / 76;
  EXPECT_EQ(n1000 + n1020, 6185u - 4u + 709u);

  // The rows with a G magnitude, by source_id: place, ruwe, non_single_star, phot_variable_flag
  // (DR3) or astrometric_params_solved, duplicated_source (DR2).
  struct Row { bool dr3; double ra, dec; std::string ruwe, nss, pvf, aps, dup; };
  std::map<long long, Row> rows;
  for (const std::string& path : {dr3, dr2}) {
    CsvTable t(path);
    auto col = [&](const char* n) { return t.column(n); };
    std::vector<std::string> f;
    while (t.next(f)) {
      if (missing_field(f[static_cast<size_t>(col("phot_g_mean_mag"))])) continue;
      auto get = [&](const char* n) { return col(n) < 0 ? std::string() : f[static_cast<size_t>(col(n))]; };
      rows[std::stoll(get("source_id"))] = {path == dr3, std::stod(get("ra")), std::stod(get("dec")), get("ruwe"),
                                            get("non_single_star"), get("phot_variable_flag"),
                                            get("astrometric_params_solved"), get("duplicated_source")};
    }
  }
  ASSERT_EQ(rows.size(), 6181u + 709u);
  int zero_plx = 0, epoch2015 = 0;
  std::set<long long> seen;
  for (int nz : {1000, 1020}) {
    std::string cat = read_file(zone_file(d, nz, "cat"));
    std::string sid = read_file(zone_file(d, nz, "sid"));
    ASSERT_EQ(sid.size() / 20, cat.size() / 76) << nz;
    for (size_t i = 0, k = 0; i + 76 <= cat.size(); i += 76, k += 20) {
      float plx, epoch;
      std::memcpy(&epoch, cat.data() + i + 16, 4);
      std::memcpy(&plx, cat.data() + i + 20, 4);
      zero_plx += plx == 0.0f;
      epoch2015 += epoch == 2015.5f;
      double ra, dec;
      std::memcpy(&ra, cat.data() + i, 8);
      std::memcpy(&dec, cat.data() + i + 8, 8);
      int64_t id;
      float ruwe;
      int16_t aps;
      int8_t dup, ipd, nss, pvf;
      std::memcpy(&id, sid.data() + k, 8);
      std::memcpy(&ruwe, sid.data() + k + 8, 4);
      std::memcpy(&aps, sid.data() + k + 12, 2);
      std::memcpy(&dup, sid.data() + k + 14, 1);
      std::memcpy(&ipd, sid.data() + k + 15, 1);
      std::memcpy(&nss, sid.data() + k + 16, 1);
      std::memcpy(&pvf, sid.data() + k + 17, 1);
      auto it = rows.find(id);
      ASSERT_NE(it, rows.end()) << "zone " << nz << " record " << i / 76 + 1 << ": source_id " << id;
      EXPECT_TRUE(seen.insert(id).second) << id;
      const Row& w = it->second;
      EXPECT_EQ(ra, w.ra) << id;
      EXPECT_EQ(dec, w.dec) << id;
      EXPECT_EQ(ipd, -1) << "no file has ipd_frac_multi_peak";
      if (w.dr3) {
        if (w.ruwe.empty()) EXPECT_TRUE(std::isnan(ruwe)) << id;  // two-parameter solutions have none
        else EXPECT_FLOAT_EQ(ruwe, std::stof(w.ruwe)) << id;
        EXPECT_EQ(nss, std::stoi(w.nss)) << id;
        EXPECT_EQ(pvf, w.pvf == "NOT_AVAILABLE" ? 0 : w.pvf == "CONSTANT" ? 1 : 2) << id;
        EXPECT_EQ(aps, -1);
        EXPECT_EQ(dup, -1);
      } else {  // DR2
        EXPECT_TRUE(std::isnan(ruwe)) << id;
        EXPECT_EQ(aps, w.aps.empty() ? -1 : static_cast<int>(std::stod(w.aps))) << id;
        EXPECT_EQ(dup, w.dup == "True" ? 1 : 0) << id;
        EXPECT_EQ(nss, -1);
        EXPECT_EQ(pvf, -1);
      }
    }
    auto v = tool("evdump", {"--csv", zone_file(d, nz, "cat")}, d.path());
    EXPECT_EQ(v.status, 0) << v.err;
    // evdump shows each star's source_id from the sidecar: the first record's, in its row
    EXPECT_EQ(v.out.substr(0, v.out.find('\n')).rfind(",source_id,ruwe"), v.out.find('\n') - 15) << v.out.substr(0, 300);
    if (sid.size() >= 20) {
      int64_t id;
      std::memcpy(&id, sid.data(), 8);
      const size_t row1 = v.out.find('\n') + 1;
      EXPECT_NE(v.out.substr(row1, v.out.find('\n', row1) - row1).find("," + std::to_string(id) + ","), std::string::npos);
    }
  }
  EXPECT_EQ(seen.size(), rows.size());
  EXPECT_GE(zero_plx, 854);
  EXPECT_EQ(epoch2015, 709);
}

// A gzip-compressed input gives the same files as the plain one; a truncated one is refused.
TEST(Gaia2Zones, GzipInput) {
  TempDir d;
  std::string csv =
      "source_id,ra,dec,phot_g_mean_mag,ruwe\n"
      "11,10.0,0.5,17.5,1.02\n"
      "12,5.0,1.9,16.25,\n"
      "13,200.0,-45.0,15.0,3.5\n";
  for (int k = 0; k < 2000; ++k)  // enough data for several compressed blocks
    csv += std::to_string(100 + k) + "," + std::to_string(k * 0.17) + ",-30." + std::to_string(k) + ",17.0,1.0\n";
  write_file(d.file("in.csv"), csv);
  gzFile g = gzopen(d.file("in.csv.gz").c_str(), "wb");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(gzwrite(g, csv.data(), static_cast<unsigned>(csv.size())), static_cast<int>(csv.size()));
  ASSERT_EQ(gzclose(g), Z_OK);
  std::filesystem::create_directories(d.file("plain"));
  std::filesystem::create_directories(d.file("gz"));
  auto a = tool("gaia2zones", {"--out", d.file("plain"), d.file("in.csv")}, d.path());
  auto b = tool("gaia2zones", {"--out", d.file("gz"), d.file("in.csv.gz")}, d.path());
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  for (const auto& e : std::filesystem::directory_iterator(d.file("plain")))
    EXPECT_EQ(read_file(e.path().string()), read_file(d.file("gz/") + e.path().filename().string())) << e.path();

  std::string gz = read_file(d.file("in.csv.gz"));
  write_file(d.file("cut.csv.gz"), gz.substr(0, gz.size() / 2));
  auto c = tool("gaia2zones", {"--out", d.path(), d.file("cut.csv.gz")}, d.path());
  EXPECT_EQ(c.status, 1) << c.err;
  EXPECT_NE(c.err.find("cut.csv.gz"), std::string::npos) << c.err;
  EXPECT_FALSE(testsupport::file_exists(zone_file(d, 900, "cat")));
}

// Fields of an archive CSV line: quotes protect commas and double themselves; a carriage return
// (files written on other systems) is not part of the last field; empty fields stay.
TEST(Gaia2Zones, CsvFields) {
  struct Case { std::string line; std::vector<std::string> fields; } cases[] = {
      {"1,2,3", {"1", "2", "3"}},
      {"\"Gaia DR3 1, a\",2.5,", {"Gaia DR3 1, a", "2.5", ""}},
      {"\"say \"\"x\"\"\",,7\r", {"say \"x\"", "", "7"}},
      {"", {""}}};
  for (const auto& c : cases) EXPECT_EQ(split_csv(c.line), c.fields) << c.line;
}
