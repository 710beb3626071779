// Reading of asteroid lists (MPCORB plain and gzip, CSV) and the selection of a batch.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "batch/elements.h"
#include "batch/error.h"
#include "batch/folder.h"
#include "batch/shared_engine.h"
#include "batch/store.h"
#include "orbit/orbit.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::write_file;

namespace {

// An MPCORB line assembled at the MPC's documented columns (1-based, inclusive), independent of
// the reader: designation 1-7, H 9-13, G 15-19, epoch 21-25, M 27-35, peri 38-46, node 49-57,
// i 60-68, e 71-79, n 81-91, a 93-103, readable designation 167-194.
std::string mpcorb(const std::string& packed, const std::string& epoch, double ma, double e, double a,
                   const std::string& readable, const std::string& h = " 3.20") {
  std::string l(202, ' ');
  auto put = [&](int col, const std::string& s) { l.replace(static_cast<size_t>(col - 1), s.size(), s); };
  char b[32];
  put(1, packed);
  put(9, h);
  put(15, " 0.32");
  put(21, epoch);
  std::snprintf(b, sizeof b, "%9.5f", ma), put(27, b);
  put(38, "151.25778");
  put(49, "103.80081");
  put(60, "  7.14078");
  std::snprintf(b, sizeof b, "%9.7f", e), put(71, b);
  put(81, " 0.27154164");
  std::snprintf(b, sizeof b, "%11.7f", a), put(93, b);
  put(167, readable);
  return l;
}

void write_gzip(const std::string& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  gzclose(f);
}

}  // namespace

// A distributed MPCORB.DAT: header text up to the line of dashes, then one line per object. Plain
// and gzip give the same list; the packed epoch K2555 is 2025 May 5, 0 h TT (JD 2460800.5, counted
// by hand from 2025 Jan 1 = 2460676.5 plus 124 days).
TEST(BatchElements, MpcorbPlainAndGzip) {
  TempDir d;
  std::string text = "MINOR PLANET CENTER ORBIT DATABASE (MPCORB)\nThis file contains published orbital elements\n\n"
                     "Des'n     H     G   Epoch     M        Peri.      Node       Incl.       e            n           a\n"
                     "-------------------------------------------------------------------------------------------------\n" +
                     mpcorb("00004", "K2555", 61.19230, 0.0884019, 2.3619872, "(4) Vesta") + "\n\n" +
                     mpcorb("A0001", "K2555", 10.0, 0.1, 2.5, "(100001) Zwei") + "\n" +
                     mpcorb("K25A00A", "K2555", 20.0, 0.2, 2.7, "2025 AA") + "\n";
  write_file(d.file("MPCORB.DAT"), text);
  write_gzip(d.file("MPCORB.DAT.gz"), text);
  for (const char* name : {"MPCORB.DAT", "MPCORB.DAT.gz"}) {
    AsteroidList l = read_asteroids(d.file(name));
    ASSERT_EQ(l.format, "mpcorb") << name;
    ASSERT_EQ(l.entries.size(), 3u) << name;
    const AsteroidEntry& v = l.entries[0];
    EXPECT_EQ(v.line, 6);
    EXPECT_EQ(v.key, "4");
    EXPECT_EQ(v.number, 4);
    EXPECT_EQ(v.name, "Vesta");
    EXPECT_EQ(v.epoch_jd, 2460800.5);
    EXPECT_DOUBLE_EQ(v.h, 3.2);
    EXPECT_TRUE(v.error.empty()) << v.error;
    EXPECT_EQ(v.text.substr(0, 5), "00004");
    EXPECT_EQ(l.entries[1].number, 100001);
    EXPECT_EQ(l.entries[1].line, 8);  // the blank line 7 is passed over, not counted away
    EXPECT_EQ(l.entries[2].number, 0);
    EXPECT_EQ(l.entries[2].key, "2025_AA");
    // a selection applies while reading
    AsteroidList one = read_asteroids(d.file(name), {"100001", "", 0, NAN});
    ASSERT_EQ(one.entries.size(), 1u);
    EXPECT_EQ(one.entries[0].line, 8);
    EXPECT_THROW(read_asteroids(d.file(name), {"5", "", 0, NAN}), BatchError);
  }
}

// A malformed line stays in the list under its asteroid with the file, line and reason; the lines
// around it are read as usual.
TEST(BatchElements, MalformedLinesKeepTheirPlace) {
  TempDir d;
  std::string bad_e = mpcorb("00005", "K2555", 1.0, 0.5, 2.5, "(5) Astraea");
  bad_e.replace(70, 9, "  0.x1234");
  std::string hyperbolic = mpcorb("00006", "K2555", 1.0, 1.2, 2.5, "(6) Hebe");
  std::string bad_epoch = mpcorb("00007", "Z2555", 1.0, 0.2, 2.5, "(7) Iris");
  std::string text = mpcorb("00004", "K2555", 1.0, 0.1, 2.36, "(4) Vesta") + "\n" + bad_e + "\n" + hyperbolic + "\n" +
                     bad_epoch + "\n" + mpcorb("00004", "K2555", 1.0, 0.1, 2.36, "(4) Vesta") + "\n" + "short line\n";
  write_file(d.file("m.txt"), text);
  AsteroidList l = read_asteroids(d.file("m.txt"));
  ASSERT_EQ(l.entries.size(), 6u);
  struct Case { size_t k; std::string key; std::string error_part; } cases[] = {
      {0, "4", ""},
      {1, "5", "m.txt:2: columns 71-79 (eccentricity) do not hold a number"},
      {2, "6", "m.txt:3: eccentricity"},
      {3, "7", "m.txt:4: columns 21-25 \"Z2555\" are not a packed epoch"},
      {4, "line.5", "m.txt:5: asteroid 4 is already on line 1"},
      {5, "short_l", "m.txt:6: columns 27-35"}};
  for (const Case& c : cases) {
    const AsteroidEntry& e = l.entries[c.k];
    EXPECT_EQ(e.key, c.key) << c.k;
    if (c.error_part.empty()) EXPECT_EQ(e.error, "") << c.k;
    else EXPECT_NE(e.error.find(c.error_part), std::string::npos) << c.k << ": " << e.error;
  }
}

// The project's table of sixteen asteroids: numbers, names and designations from
// "4 Vesta (A807 FA)", epochs from MJD 59800.
TEST(BatchElements, CsvTableOfTheProject) {
  AsteroidList l = read_asteroids(testsupport::source_dir() + "/data/asteroids.csv");
  ASSERT_EQ(l.format, "csv");
  ASSERT_EQ(l.entries.size(), 16u);
  const AsteroidEntry& v = l.entries[1];
  EXPECT_EQ(v.key, "4");
  EXPECT_EQ(v.name, "Vesta");
  EXPECT_EQ(v.designation, "A807 FA");
  EXPECT_EQ(v.epoch_jd, 2459800.5);
  EXPECT_EQ(v.line, 7);  // after four comment lines, the header and Ceres
  for (const AsteroidEntry& e : l.entries) EXPECT_TRUE(e.error.empty()) << e.key << ": " << e.error;
}

TEST(BatchElements, CsvRowErrorsNameTheLine) {
  TempDir d;
  write_file(d.file("a.csv"),
             "name,epoch_mjd,a,e,i,om,w,ma,H\n"
             "1 Ceres,59800,2.77,0.079,10.6,80.3,73.5,334.3,3.3\n"
             "2 Pallas,59800,2.77,zero,34.9,172.9,310.9,320.5,4.1\n"
             "3 Juno,59800,2.67,0.256,13.0,169.8\n"
             "10 Hygiea,59800,-3.1,0.11,3.8,283.2,312.3,283.7,5.5\n");
  AsteroidList l = read_asteroids(d.file("a.csv"));
  ASSERT_EQ(l.entries.size(), 4u);
  EXPECT_EQ(l.entries[0].error, "");
  EXPECT_NE(l.entries[1].error.find("a.csv:3: e \"zero\" is not a number"), std::string::npos) << l.entries[1].error;
  EXPECT_NE(l.entries[2].error.find("a.csv:4: 6 fields, the header names 9"), std::string::npos) << l.entries[2].error;
  EXPECT_NE(l.entries[3].error.find("a.csv:5: semi-major axis"), std::string::npos) << l.entries[3].error;
  EXPECT_EQ(l.entries[1].key, "2");
  write_file(d.file("b.csv"), "name,epoch_mjd,a,e,i,om,w\n1 Ceres,59800,2.77,0.079,10.6,80.3,73.5\n");
  EXPECT_THROW(read_asteroids(d.file("b.csv")), BatchError);
  EXPECT_THROW(read_asteroids(d.file("missing.csv")), BatchError);
}

// Selections over the project's table (file order Ceres, Vesta, Pallas, Hygiea, Juno, Iris, ...): number lists
// and ranges, names in any case, a limit counted after the other filters, and an H cut.
TEST(BatchElements, Selection) {
  std::vector<AsteroidEntry> all = read_asteroids(testsupport::source_dir() + "/data/asteroids.csv").entries;
  auto keys = [&](const Selection& s) {
    std::string k;
    for (const AsteroidEntry& e : select_asteroids(all, s)) k += (k.empty() ? "" : ",") + e.key;
    return k;
  };
  struct Case { Selection sel; std::string keys; } cases[] = {
      {{"1,4,7-10", "", 0, NAN}, "1,4,10,7"},
      {{"", "vesta,CERES", 0, NAN}, "1,4"},
      {{"1-3", "Hygiea", 0, NAN}, "1,2,10,3"},
      {{"2-100", "", 2, NAN}, "4,2"},
      {{"1-10", "", 0, 4.0}, "1,4"},  // H 3.33 (Ceres) and 3.20 (Vesta); Pallas is 4.13
  };
  for (const Case& c : cases) EXPECT_EQ(keys(c.sel), c.keys) << c.sel.numbers << " / " << c.sel.names;
  EXPECT_EQ(select_asteroids(all, {}).size(), 16u);
  EXPECT_THROW(select_asteroids(all, {"1,x", "", 0, NAN}), BatchError);
  EXPECT_THROW(select_asteroids(all, {"9-3", "", 0, NAN}), BatchError);
}

// The ephemeris of a batch starts one step before the start (its first point is never read) and
// covers the span with whole windows of 10 steps: 10 * ceil(days / step / 10) + 2 points.
TEST(BatchParams, PointsCoverTheSpanInWholeWindows) {
  struct Case { double days, step; long points; } cases[] = {
      {30, 0.25, 122}, {25, 0.25, 102}, {25.1, 0.25, 112}, {1, 0.25, 12}, {365, 1, 372}, {0.1, 0.25, 12}};
  for (auto [days, step, points] : cases) {
    BatchParams p;
    p.days = days, p.step = step;
    EXPECT_EQ(p.points(), points) << days << " / " << step;
  }
}

TEST(BatchParams, Dates) {
  EXPECT_EQ(parse_date("2025-05-05", "--start"), 2460800.5);
  EXPECT_EQ(parse_date("2025-05-05T18:00", "--start"), 2460801.25);
  EXPECT_EQ(parse_date("2460801.25", "--start"), 2460801.25);
  // days past the month's end were carried into the next month (2025-02-30 read as March 2)
  EXPECT_EQ(parse_date("2024-02-29", "--start"), 2460369.5);
  EXPECT_EQ(parse_date("2000-02-29", "--start"), 2451603.5);
  for (const char* bad : {"2025-13-01", "2025-05-05T25:00", "yesterday", "2025-05-05x", "12", "2025-02-30", "2025-02-29",
                          "2100-02-29", "2025-04-31", "2025-05-05T23:59:60", "2025-00-10", "2025-05-00"})
    EXPECT_THROW(parse_date(bad, "--start"), BatchError) << bad;
  EXPECT_EQ(date_text(2460801.25), "2025-05-05T18:00:00.000");
  EXPECT_EQ(date_text(2460801.5 - 0.0000001 / 86400.0), "2025-05-06T00:00:00.000");  // rounds into the next day
}

// Keys are unique by construction: a row whose name gives no key falls back to "line.N", which no
// name can give, so an asteroid named "line3" keeps its own folder; a name's key already taken is
// reported on the later line. The event store refuses a second line under one key instead of
// dropping it.
TEST(BatchElements, FallbackKeysNeverMeetNameKeys) {
  TempDir d;
  write_file(d.file("k.csv"),
             "name,epoch_mjd,a,e,i,om,w,ma\n"
             "line3,59800,2.5,0.1,1,1,1,1\n"
             "???,59800,2.5,0.1,1,1,1,2\n"
             "line3,59800,2.5,0.1,1,1,1,3\n");
  AsteroidList l = read_asteroids(d.file("k.csv"));
  ASSERT_EQ(l.entries.size(), 3u);
  EXPECT_EQ(l.entries[0].key, "line3");
  EXPECT_EQ(l.entries[0].error, "");
  EXPECT_EQ(l.entries[1].key, "line.3");
  EXPECT_EQ(l.entries[1].error, "");
  EXPECT_EQ(l.entries[2].key, "line.4");
  EXPECT_NE(l.entries[2].error.find("k.csv:4: asteroid line3 is already on line 2"), std::string::npos) << l.entries[2].error;

  AsteroidEntry a = l.entries[0], b = l.entries[0];
  b.line = 9;
  EventStore s(d.file("e.sqlite"));
  s.add_asteroids({a});
  s.add_asteroids({a});  // the same line again: kept as it is
  EXPECT_THROW(s.add_asteroids({b}), BatchError);
}

// The lists with sizes and uncertainties as a batch reads them: each entry's text is a list of that
// asteroid alone which reads back to the same elements; a bad record of each is a failed entry
// naming the file and line.
TEST(BatchElements, OrbitListsOfEveryFormat) {
  TempDir d;
  std::string astorb =
      "     1 Ceres              L.H. Wasserman   3.34  0.15 0.72 848.4 G?      0   0   0   2   0   7 82151 6914 "
      "20260917 295.937548  73.208090  80.248993 10.587505 0.07975072   2.76592189 20260606 1.2E-02  4.2E-05 20260815 "
      "2.5E-02 20270107 2.7E-02 20320221 2.7E-02 20320221";
  std::string astorb_bad = astorb;
  astorb_bad.replace(158, 10, "0.x7975072");
  std::string astorb_la = astorb;
  astorb_la.replace(0, 25, "       1927 LA           ");
  write_file(d.file("astorb.dat"), astorb + "\n" + astorb_bad + "\n" + astorb_la + "\n");
  write_file(d.file("sbdb.json"),
             "{\"signature\":{\"version\":\"1.0\"},\"fields\":[\"full_name\",\"H\",\"diameter\",\"epoch_mjd\",\"e\",\"a\",\"i\",\"om\",\"w\",\"ma\"],\n"
             "\"data\":[[\"     4 Vesta (A807 FA)\",\"3.20\",\"525.4\",\"59800\",\".0884\",\"2.362\",\"7.14\",\"103.8\",\"151.3\",\"61.2\"],\n"
             "[\"  2025 AB\",\"18.2\",null,\"59800\",\".2\",\"1.5\",\"3\",\"10\",\"20\",\"x\"]]}\n");
  write_file(d.file("o.eq1"),
             "format  = 'OEF2.0'\nrectype = 'ML'\nrefsys  = ECLM J2000\nEND_OF_HEADER\n"
             "1998QV3\n EQU   2.3163963869640321E+00   0.0566   0.5075  -0.0572   0.1109  90.84\n MJD     60400.0 TDT\n MAG  20.326  0.150\n"
             "2000AB\n EQU   2.3   0.0566   0.5075  -0.0572   0.1109\n MJD     60400.0 TDT\n");
  struct Case { const char* file; const char* format; std::vector<std::string> keys; size_t bad; std::string error; } cases[] = {
      {"astorb.dat", "astorb", {"1", "1", "1927_LA"}, 1, "astorb.dat:2: columns 159-168 (eccentricity) do not hold a number"},
      {"sbdb.json", "sbdb", {"4", "2025_AB"}, 1, "sbdb.json:3: record 2 of \"data\": ma \"x\" is not a number"},
      {"o.eq1", "oef", {"1998QV3", "2000AB"}, 1, "o.eq1:10: EQU holds 5 values, not 6"}};
  for (const auto& c : cases) {
    AsteroidList l = read_asteroids(d.file(c.file));
    EXPECT_EQ(l.format, c.format);
    ASSERT_EQ(l.entries.size(), c.keys.size()) << c.file;
    for (size_t k = 0; k < l.entries.size(); ++k) {
      const AsteroidEntry& e = l.entries[k];
      if (k == c.bad) {
        EXPECT_NE(e.error.find(d.file(c.error)), std::string::npos) << e.error;
        continue;
      }
      EXPECT_EQ(e.error, "") << c.file << " " << k;
      EXPECT_EQ(e.key, c.keys[k]) << c.file << " " << k;
      write_file(d.file("one"), e.text);
      std::vector<Elements> one = read_elements_file(d.file("one"));
      ASSERT_EQ(one.size(), 1u);
      EXPECT_EQ(one[0].epoch, e.epoch_jd);
    }
  }
}

// The shared engine groups asteroids by their places on the sky at the batch's start: bands of
// latitude from the south, longitude within a band; asteroids at one place keep their order, and
// those whose elements cannot be read come last, in their order.
TEST(BatchElements, GroupsFollowThePlacesOnTheSky) {
  TempDir d;
  BatchFolder folder(d.path());
  // circular orbits of 1 AU period a year at the epoch 2022-08-09 (MJD 59800), placed by their
  // argument of latitude w + ma and inclination: (key, i, node, w + ma)
  struct Orbit {
    const char* key;
    double i, node, u;
  } orbits[] = {{"s10", 30.0, 0.0, 200.0},   // latitude -9.9, longitude 202.8
                {"eq10", 0.0, 0.0, 10.0},    // latitude 0, longitude 10
                {"bad", 0.0, 0.0, 0.0},
                {"eq300", 0.0, 0.0, 300.0},  // latitude 0, longitude 300
                {"n30", 30.0, 0.0, 80.0},    // latitude 29.5, longitude 81.3
                {"eq10b", 0.0, 0.0, 10.0},   // the same place as eq10
                {"s30", 30.0, 0.0, 270.0}};  // latitude -30
  std::vector<AsteroidEntry> list;
  for (const Orbit& o : orbits) {
    AsteroidEntry e;
    e.key = o.key;
    std::filesystem::create_directories(folder.asteroid_dir(e.key));
    char row[200];
    std::snprintf(row, sizeof row, "%s,59800,1.0,0,%g,%g,%g,0,10\n", o.key, o.i, o.node, o.u);
    write_file(folder.asteroid_dir(e.key) + "/elements.txt",
               std::string("name,epoch_mjd,a,e,i,om,w,ma,H\n") + (std::string(o.key) == "bad" ? "bad,59800,-1,0,0,0,0,0,10\n" : row));
    list.push_back(e);
  }
  order_for_groups(folder, 2400000.5 + 59800.0, list);
  std::vector<std::string> keys;
  for (const AsteroidEntry& e : list) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"s30", "s10", "eq10", "eq10b", "eq300", "n30", "bad"}));
}
