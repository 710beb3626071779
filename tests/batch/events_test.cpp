// The events of one run as the batch loads them: events.tem and the report's event lines read
// together, precise values joined from precise.jsonl, and the disagreements that stop a load.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch/error.h"
#include "batch/events.h"
#include "formats/eventrecords.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::write_file;

namespace {

// An event line of the report assembled at its documented columns (from 0): catalog 0-3, star
// 4-16, separation 20-24, year 35-38, month 39-42, day 43-51, position angle 63-67, side 69,
// magnitude 111-115, band 116, elongation 120-124.
std::string report_line(const std::string& cat, const std::string& star, const char* sep, const char* day, const char* pa,
                        char side, const char* mag, char band, const char* elong) {
  // 125 blanks give columns 0 to 124, so the five characters of the elongation at 120 end exactly
  // at the end of the line.
  std::string l(125, ' ');
  // Overwrites as many characters as s has and shifts nothing, so a caller pads each value to its
  // full field: a separation of 1.5 goes in as "  1.5" to fill columns 20-24. An unpadded value
  // would sit too far left, and a longer one would run into the next field.
  auto put = [&](size_t at, const std::string& s) { l.replace(at, s.size(), s); };
  put(0, cat), put(4, star), put(20, sep), put(35, "2022 Sep"), put(43, day), put(63, pa);
  // The side goes in with its parentheses from column 68, which puts the letter itself on 69.
  put(68, std::string("(") + side + ")"), put(111, mag), l[116] = band, put(120, elong);
  return l;
}

// A record (of events.tem or apul.dat) with its length markers.
template <class Record>
std::string framed(const Record& r) {
  unsigned char buf[Record::length];
  r.pack(buf);
  int32_t n = Record::length;
  std::string s(reinterpret_cast<const char*>(&n), 4);
  s.append(reinterpret_cast<const char*>(buf), sizeof buf);
  return s + std::string(reinterpret_cast<const char*>(&n), 4);
}

// Builds an event in 2022 Sep at a fixed position; fdays is the day of the month with its fraction
// in TT. cat must supply four characters, blanks included, and star at most 13.
EventListRecord record(const char* cat, const char* star, double fdays, float mag, char band) {
  EventListRecord r;
  std::memcpy(r.catcode, cat, 4);
  // The name field is blank-filled first because the copy below brings no terminator: "012345"
  // leaves seven blanks behind it, while "0680:00000131" fills all 13.
  std::memset(r.strname, ' ', 13);
  std::memcpy(r.strname, star, std::strlen(star));
  r.rass = 5.78;
  r.decstr = -0.38;
  r.iyo = 2022;
  r.imoo = 9;
  r.fdays = fdays;
  r.vmag = mag;
  r.magtype = band;
  return r;
}

// A run folder with a Gaia event on 2022 Sep 7.8 and a HIP2 event on Sep 9.25.
void write_run(const std::string& dir, bool drop_second_line = false, const char* second_star = "012345") {
  // The order matters: the n-th record here and the n-th event line of the report describe the
  // same event, and n becomes its seq.
  write_file(dir + "/events.tem", framed(record("GA  ", "0680:00000131", 7.8, 15.0f, 'G')) +
                                      framed(record("HP  ", "012345", 9.25, 8.5f, 'V')));
  // The title and the start and end dates surround the event lines as text that must not be
  // counted as events.
  std::string rep = "Appulses by (9001) Alpha\n\nStart date: 2022 Sep  2.000\n" +
                    report_line("GA  ", "0680:00000131", "  1.5", "  7.80000", " 25.4", 'N', "15.00", 'G', "158.6") + "\n";
  // Leaving this line out changes the report alone; events.tem still holds two records, so the
  // counts are 1 and 2.
  if (!drop_second_line)
    rep += report_line("HP  ", second_star, " 13.2", "  9.25000", "204.1", 'S', " 8.50", 'V', "156.0") + "\n";
  write_file(dir + "/tavolmink.out", rep + "\nEnd date: 2022 Sep 14.250\n");
}

}  // namespace

// Star, catalog, time (TT from events.tem, UTC = TT - 69.184 s in 2022), separation, position
// angle, side, magnitude, band and elongation of each event; precise columns empty without
// precise.jsonl.
TEST(BatchEvents, ReportAndEventListTogether) {
  TempDir d;
  write_run(d.path());
  std::vector<EventRow> rows = read_run_events(d.path());
  ASSERT_EQ(rows.size(), 2u);
  const EventRow& a = rows[0];
  EXPECT_EQ(a.seq, 1);
  EXPECT_EQ(a.star, "0680:00000131");
  EXPECT_EQ(a.catalog, "Gaia");
  // 0.8 of a day after that midnight gives .3. Doubles near 2.46 million lie about 4.7e-10 apart,
  // so the tolerance is about two steps, or 0.09 ms.
  EXPECT_NEAR(a.jd_tt, 2459830.3, 1e-9);  // 2022 Sep 7 0 h = JD 2459829.5
  // 7.8 is 19:12:00 TT, and 69.184 s less is 19:10:50.816.
  EXPECT_EQ(a.utc, "2022-09-07T19:10:50.816Z");
  EXPECT_EQ(a.sep_arcsec, 1.5);
  EXPECT_EQ(a.pa_report_deg, 25.4);
  EXPECT_EQ(a.side, 'N');
  EXPECT_EQ(a.mag, 15.0);
  EXPECT_EQ(a.band, 'G');
  EXPECT_EQ(a.elong_deg, 158.6);
  // The record holds the right ascension in radians, the row in degrees.
  EXPECT_NEAR(a.ra_deg, 5.78 * 180.0 / M_PI, 1e-12);
  EXPECT_FALSE(a.source_id || a.jd_tt_precise || a.sep_mas || a.pa_deg || a.utc_precise);
  const EventRow& b = rows[1];
  EXPECT_EQ(b.star, "012345");
  EXPECT_EQ(b.catalog, "HIP2");
  // 9.25 is 06:00:00 TT, less the same 69.184 s.
  EXPECT_EQ(b.utc, "2022-09-09T05:58:50.816Z");
  EXPECT_EQ(b.side, 'S');
  EXPECT_EQ(b.band, 'V');
  // a run without events leaves no files to read
  TempDir empty;
  EXPECT_TRUE(read_run_events(empty.path()).empty());
}

// precise.jsonl joins by event number; members the batch does not keep are passed over, null
// stays empty.
TEST(BatchEvents, PreciseValuesJoinByEventNumber) {
  TempDir d;
  write_run(d.path());
  // Event 2 stands before event 1 here, so a join by line position would give each row the other's
  // values.
  write_file(d.file("precise.jsonl"),
             "{\"event\":2,\"star\":\"012345\",\"catalog\":\"HIP2\",\"source_id\":null,\"jd_tt\":2459832.2500123400,"
             "\"utc\":\"2022-09-09T05:58:51.882\",\"sep_mas\":13187.5,\"pa_deg\":156.25,\"touches_earth\":false,\"neighbour\":null}\n"
             "{\"event\":1,\"star\":\"0680:00000131\",\"source_id\":4295806720123456789,\"jd_tt\":2459830.3000001,"
             "\"utc\":\"2022-09-07T19:10:50.825\",\"sep_mas\":1512.25,\"pa_deg\":334.6,\"note\":\"a \\\"quoted\\\" word, and a comma\"}\n");
  std::vector<EventRow> rows = read_run_events(d.path());
  ASSERT_EQ(rows.size(), 2u);
  // Stops the test if the value is absent, since the next line dereferences it.
  ASSERT_TRUE(rows[0].source_id);
  // Above 2^53 a double no longer holds every integer, and at this size its steps are 512, so the
  // id must be read as a 64-bit integer to keep its last digits.
  EXPECT_EQ(*rows[0].source_id, 4295806720123456789LL);
  EXPECT_EQ(*rows[0].jd_tt_precise, 2459830.3000001);
  EXPECT_EQ(*rows[0].utc_precise, "2022-09-07T19:10:50.825");
  EXPECT_EQ(*rows[0].sep_mas, 1512.25);
  EXPECT_EQ(*rows[0].pa_deg, 334.6);
  EXPECT_FALSE(rows[1].source_id);
  EXPECT_EQ(*rows[1].sep_mas, 13187.5);
}

// The size, brightness and uncertainty columns of a newer evprecise are read by name into the
// row's further values, in the list's order; a row of an older evprecise leaves them empty.
TEST(BatchEvents, FurtherPreciseColumnsByName) {
  TempDir d;
  write_run(d.path());
  // The members come in another order than the columns, and shadow_kms is not one of them. The
  // numbers are exact in binary, so their text can be compared without rounding.
  write_file(d.file("precise.jsonl"),
             "{\"event\":1,\"star\":\"0680:00000131\",\"jd_tt\":2459830.3000001,\"time_sigma_s\":0.75,\"diameter_km\":51.5,"
             "\"mag_drop\":2.125,\"diameter_source\":\"estimated\",\"ast_vmag\":17.25,\"combined_mag\":14.875,"
             "\"orbit_sigma_along_mas\":12.5,\"orbit_sigma_across_mas\":3.25,\"orbit_sigma_time_s\":0.5,"
             "\"orbit_sigma_source\":\"ceu\",\"path_sigma_km\":4.5,\"star_ra_deg\":331.25,\"star_dec_deg\":-21.75,"
             "\"star_sigma_mas\":0.125,\"sigma_km\":0.0625,\"shadow_kms\":7.5}\n"
             "{\"event\":2,\"star\":\"012345\",\"jd_tt\":2459832.25,\"diameter_source\":null}\n");
  std::vector<EventRow> rows = read_run_events(d.path());
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, std::string> want = {
      {"diameter_km", "51.5"},       {"diameter_source", "estimated"}, {"ast_vmag", "17.25"},
      {"combined_mag", "14.875"},    {"mag_drop", "2.125"},            {"orbit_sigma_along_mas", "12.5"},
      {"orbit_sigma_across_mas", "3.25"}, {"orbit_sigma_time_s", "0.5"}, {"orbit_sigma_source", "ceu"},
      {"path_sigma_km", "4.5"},      {"time_sigma_s", "0.75"},         {"star_ra_deg", "331.25"},
      {"star_dec_deg", "-21.75"},    {"star_sigma_mas", "0.125"},      {"sigma_km", "0.0625"}};
  const auto& cols = precise_extra_columns();
  // extra[k] belongs to the column cols[k]; equal lengths are needed before the loop indexes both
  // with one k.
  ASSERT_EQ(rows[0].extra.size(), cols.size());
  for (size_t k = 0; k < cols.size(); ++k) {
    // Checked before want is indexed below, because operator[] on a map would insert an empty
    // string for an unknown name.
    ASSERT_TRUE(want.count(cols[k].name)) << cols[k].name;
    EXPECT_EQ(rows[0].extra[k].value_or("(none)"), want[cols[k].name]) << cols[k].name;
    // Event 2 gives diameter_source as null and omits the other columns; both must end as an empty
    // value.
    EXPECT_FALSE(rows[1].extra[k]) << cols[k].name;
  }
}

// Files that disagree, or cannot be read, stop the load with the file and place named.
TEST(BatchEvents, DisagreementsAreErrors) {
  // make fills a fresh run folder with one fault, and says is a part of the expected message, so
  // the changing path of the folder need not match.
  struct Case { std::string name; std::function<void(const std::string&)> make; std::string says; } cases[] = {
      {"a report line missing", [](const std::string& d) { write_run(d, true); }, "tavolmink.out: 1 event lines, events.tem holds 2"},
      {"another star", [](const std::string& d) { write_run(d, false, "054321"); }, "event line 2 names star \"054321\""},
      {"a bad length marker",
       [](const std::string& d) {
         write_run(d);
         std::string t = testsupport::read_file(d + "/events.tem");
         // The low byte of the leading marker on a little-endian machine: it now reads 70 while
         // the trailing one stays 71.
         t[0] = 70;
         write_file(d + "/events.tem", t);
       },
       "events.tem: record 1 has length markers 70 and 71"},
      {"a truncated list",
       [](const std::string& d) {
         write_run(d);
         // Of the 158 bytes 100 remain, one whole record of 79 and 21 bytes of the next.
         write_file(d + "/events.tem", testsupport::read_file(d + "/events.tem").substr(0, 100));
       },
       "100 bytes is not a whole number of 79-byte records"},
      {"precise event out of range",
       [](const std::string& d) {
         write_run(d);
         write_file(d + "/precise.jsonl", "{\"event\":3,\"jd_tt\":2459830.3}\n");
       },
       "precise.jsonl:1: \"event\" is not the number of an event of the run (1 to 2)"},
      {"precise star differs",
       [](const std::string& d) {
         write_run(d);
         write_file(d + "/precise.jsonl", "\n{\"event\":1,\"star\":\"0680:00000132\"}\n");
       },
       "precise.jsonl:2: event 1 names star \"0680:00000132\""},
      {"precise diameter out of range",
       [](const std::string& d) {
         write_run(d);
         write_file(d + "/precise.jsonl", "{\"event\":1,\"diameter_km\":-3}\n");
       },
       "precise.jsonl:1: diameter_km -3 lies outside 0 to 10000"},
      {"precise sigma not finite",
       [](const std::string& d) {
         write_run(d);
         write_file(d + "/precise.jsonl", "{\"event\":1,\"path_sigma_km\":\"inf\"}\n");
       },
       "precise.jsonl:1: path_sigma_km \"inf\" is not a number"},
      {"precise source unknown",
       [](const std::string& d) {
         write_run(d);
         write_file(d + "/precise.jsonl", "{\"event\":2,\"orbit_sigma_source\":\"guess\"}\n");
       },
       "precise.jsonl:1: orbit_sigma_source \"guess\" is none of covariance, ceu, none"},
      {"precise not JSON",
       [](const std::string& d) {
         write_run(d);
         // An array as a value is enough to refuse the line, even under a known name.
         write_file(d + "/precise.jsonl", "{\"event\":1,\"jd_tt\":[1,2]}\n");
       },
       "precise.jsonl:1: not a flat JSON object"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no damaged file carries over to the next.
    TempDir d;
    c.make(d.path());
    try {
      read_run_events(d.path());
      // Reached when the load did not throw; the failure is recorded and the remaining cases still
      // run. An exception of a type other than BatchError would leave the loop and end the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const BatchError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// A separation too wide for the report's field (asterisks: 1000 arcseconds and more, as for an
// asteroid passing close to the Earth) is taken from the event's record in apul.dat: the star's
// and the asteroid's places there, the last record of the star at the event's time (a rerun's),
// rounded to 0.1 arcsecond as the report rounds. Without such a record the load stops, naming the
// line; asterisks in another field stay unreadable.
TEST(BatchEvents, SeparationWiderThanTheReportsField) {
  TempDir d;
  write_run(d.path());
  const double jd = read_run_events(d.path()).at(0).jd_tt;
  std::string rep = "Appulses by (9001) Alpha\n\n" +
                    report_line("GA  ", "0680:00000131", "*****", "  7.80000", " 25.4", 'N', "15.00", 'G', "158.6") + "\n" +
                    report_line("HP  ", "012345", " 13.2", "  9.25000", "204.1", 'S', " 8.50", 'V', "156.0") + "\n";
  write_file(d.file("tavolmink.out"), rep);
  auto apul = [](const char* star, double jds, double ra_ast, double dec_ast) {
    AppulseRecord a;
    std::memset(a.name, ' ', sizeof a.name);
    std::memset(a.strname, ' ', sizeof a.strname);
    std::memcpy(a.strname, star, std::strlen(star));
    std::memcpy(a.catcode, "GA  ", 4);
    a.jds = jds;
    a.rastr = 5.78, a.decstr = -0.38, a.raast = ra_ast, a.decast = dec_ast;
    return framed(a);
  };
  try {
    read_run_events(d.path());
    ADD_FAILURE() << "read without apul.dat";
  } catch (const BatchError& e) {
    EXPECT_NE(std::string(e.what()).find("tavolmink.out: event line 1: separation of 1000 arcseconds or more"), std::string::npos)
        << e.what();
  }
  write_file(d.file("apul.dat"), "\x57\x00\x00\x00 cut short");  // an apul.dat that cannot be read is a load error
  EXPECT_THROW(read_run_events(d.path()), BatchError);
  write_file(d.file("apul.dat"), apul("0680:00000131", jd + 0.3, 5.79, -0.38) +  // another time
                                     apul("0680:00000131", jd, 5.781, -0.3795) +  // an earlier run's
                                     apul("0680:00000132", jd, 5.782, -0.379) +   // another star
                                     apul("0680:00000131", jd, 5.7852, -0.3833));
  std::vector<EventRow> rows = read_run_events(d.path());
  ASSERT_EQ(rows.size(), 2u);
  const double want = eraSeps(5.78, -0.38, 5.7852, -0.3833) * 180.0 / M_PI * 3600.0;  // an independent angle
  ASSERT_GT(want, 1000.0);
  EXPECT_EQ(rows[0].sep_arcsec, std::round(want * 10.0) / 10.0) << want;
  EXPECT_EQ(rows[1].sep_arcsec, 13.2);

  write_file(d.file("tavolmink.out"), "Appulses by (9001) Alpha\n\n" +
                                         report_line("GA  ", "0680:00000131", "*****", "  7.80000", "*****", 'N', "15.00", 'G', "158.6") +
                                         "\n" + report_line("HP  ", "012345", " 13.2", "  9.25000", "204.1", 'S', " 8.50", 'V', "156.0") + "\n");
  EXPECT_THROW(read_run_events(d.path()), BatchError);
}

// The UTC of an event's TT as ERFA gives it, in the text of "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ":
// instants over two centuries, the second of a leap second (2016 December 31, 23:59:60) and the
// milliseconds about it, and the ends of days and years where every field rolls over.
TEST(BatchEvents, UtcTextAsErfaAndPrintfGiveIt) {
  auto expected = [](double jd_tt) {
    double tai1, tai2, u1, u2;
    int iy, im, id, f[4];
    eraTttai(2400000.5, jd_tt - 2400000.5, &tai1, &tai2);
    eraTaiutc(tai1, tai2, &u1, &u2);
    eraD2dtf("UTC", 3, u1, u2, &iy, &im, &id, f);
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", iy, im, id, f[0], f[1], f[2], f[3]);
    return std::string(b);
  };
  std::vector<double> instants;
  testsupport::Lcg64 rng{77};
  for (int k = 0; k < 20000; ++k) instants.push_back(2415020.5 + rng.uniform() * 73000.0);
  // 2017 January 1, 0 h UTC is TT 2457754.5 + (37 + 32.184) s; the leap second is the second before
  const double new_year = 2457754.5 + 69.184 / 86400.0;
  for (int ms = -2500; ms <= 1500; ms += 7) instants.push_back(new_year + ms / 86400000.0);
  for (double day : {2451544.5, 2459945.5, 2460310.5})  // the ends of 1999, 2022 and 2023 in TT
    for (int ms = -3; ms <= 3; ++ms) instants.push_back(day + 69.184 / 86400.0 + ms / 86400000.0 - 0.0000001);
  int differ = 0;
  bool leap = false;
  for (double t : instants) {
    const std::string got = utc_of_tt(t);
    leap = leap || got.find(":60.") != std::string::npos;
    if (got != expected(t) && ++differ <= 5) ADD_FAILURE() << std::setprecision(17) << t << ": " << got << ", not " << expected(t);
  }
  EXPECT_EQ(differ, 0);
  EXPECT_TRUE(leap) << "no instant fell in the leap second";
}
