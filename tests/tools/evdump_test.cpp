// evdump: every kind of binary file printed one record a line with its fields named; damaged
// files reported with the byte offset or record, the whole records before still printed.
#include <filesystem>
#include <sstream>

#include "formats/ephemfile.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

std::string event_record(const std::string& name, int32_t year, double fdays) {
  Bytes r(71, ' ');
  r.text(0, "GA  ").text(4, name).at(17, 1.5).at(25, -0.25).at(33, year).at(37, int32_t{3}).at(41, fdays);
  r.at(49, 16.5f).text(53, "G").text(54, " ").at(55, 0.0).at(63, 0.0);
  return framed(r.b);
}

std::string appulse_record() {
  Bytes r(87, ' ');
  r.text(0, "(1) Ceres").text(25, "0900:00000004").at(38, 2460000.25).at(46, -0.01).at(54, 0.2);
  r.at(62, 6.3).at(70, 0.21).at(78, 17.25f).text(82, "G").text(83, "GA  ");
  return framed(r.b);
}

}  // namespace

// Two event-list records, then a record cut short: both printed, the cut one named by its offset.
TEST(Evdump, EventsAndTruncation) {
  TempDir d;
  std::string good = event_record("0900:00000004", 2023, 12.5) + event_record("0900:00000005", 2024, 1.25);
  write_file(d.file("events.tem"), good);
  auto r = tool("evdump", {"--json", d.file("events.tem")}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"record\":1,\"catcode\":\"GA  \",\"strname\":\"0900:00000004\",\"rass\":1.5,\"decstr\":-0.25,"
            "\"iyo\":2023,\"imoo\":3,\"fdays\":12.5,\"vmag\":16.5,\"magtype\":\"G\",\"avflg\":\" \",\"dra\":0,"
            "\"ddec\":0}\n"
            "{\"record\":2,\"catcode\":\"GA  \",\"strname\":\"0900:00000005\",\"rass\":1.5,\"decstr\":-0.25,"
            "\"iyo\":2024,\"imoo\":3,\"fdays\":1.25,\"vmag\":16.5,\"magtype\":\"G\",\"avflg\":\" \",\"dra\":0,"
            "\"ddec\":0}\n");
  // a third record of which only the leading marker and 10 bytes exist: offset 2 x 79 = 158
  write_file(d.file("events.tem"), good + marker(71) + std::string(10, 'x'));
  r = tool("evdump", {"--csv", d.file("events.tem")}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_lines(r.out), 3) << r.out;  // header line and the two whole records
  EXPECT_EQ(r.out.substr(0, 20), "record,catcode,strna");
  EXPECT_NE(r.err.find("byte 158"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
}

// Damaged sequential files: markers that differ, a negative marker, a record of the wrong length.
TEST(Evdump, BadMarkers) {
  TempDir d;
  std::string one = appulse_record();
  std::string differ = one + marker(87) + std::string(87, 'a') + marker(86);
  std::string negative = one + marker(-5);
  std::string shortrec = one + framed(std::string(80, 'b'));
  struct Case { std::string bytes, expect; } cases[] = {
      {differ, "byte 95: length markers differ"},
      {negative, "byte 95: bad length marker -5"},
      {shortrec, "record 2 at byte 95 holds 80 bytes, expected 87"}};
  for (const auto& c : cases) {
    write_file(d.file("apul.dat"), c.bytes);
    auto r = tool("evdump", {d.file("apul.dat")}, d.path());
    EXPECT_EQ(r.status, 1) << c.expect;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_EQ(r.out,
              "record=1 name=\"(1) Ceres                \" strname=\"0900:00000004\" jds=2460000.25 rastr=-0.01 "
              "decstr=0.2 raast=6.3 decast=0.21 vmag=17.25 magtype=\"G\" catcode=\"GA  \"\n");
  }
}

// ephem.tem: the header line, then the points the program reads (records 7 to numeph + 5); a
// file shorter than numeph asks for is reported after the points it holds.
TEST(Evdump, EphemerisFile) {
  TempDir d;
  {
    DirectFile f(d.file("e.tem"), ephem_reclen, DirectFile::Mode::ReadWrite);
    write_ephem_header(f, make_ephem_header("(4) Vesta", 'D', 2460000.5, 4, 1.0, 525.4));
    for (int k = 0; k < 3; ++k) write_ephem_point(f, 7 + k, {2460001.5 + k, 10.0 + k, -5.0, 1.5, 120.0});
  }
  auto r = tool("evdump", {"--kind", "ephem", d.file("e.tem")}, d.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_lines(r.out), 4);
  EXPECT_NE(r.out.find("kind=\"header\" name=\"(4) Vesta                \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fdisp=\"D\" jd0=2460000.5 numeph=4 units=1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kind=\"point\" record=9 jd=2460003.5 ra=12 dec=-5 rg=1.5 sel=120\n"), std::string::npos);

  // numeph 6 asks for records 7 to 11; the file has 9 whole records and half of a tenth
  {
    DirectFile f(d.file("e.tem"), ephem_reclen, DirectFile::Mode::ReadWrite);
    write_ephem_header(f, make_ephem_header("(4) Vesta", 'D', 2460000.5, 6, 1.0, 525.4));
  }
  std::string bytes = testsupport::read_file(d.file("e.tem")) + std::string(40, '\0');
  write_file(d.file("e.tem"), bytes);
  r = tool("evdump", {"--kind", "ephem", d.file("e.tem")}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_lines(r.out), 4);
  EXPECT_NE(r.err.find("truncated final record 10 at byte 747: 40 bytes of 83"), std::string::npos) << r.err;
}

// A zone pair whose index disagrees with its star file, and a name that tells no kind.
TEST(Evdump, ZoneChecksAndKinds) {
  TempDir d;
  Bytes a(76), b(76);
  a.at(0, 5.0).at(8, 1.0);
  b.at(0, 100.0).at(8, 1.5);
  write_file(d.file("zone0900.cat"), a.b + b.b);
  std::string acc;
  for (int k = 1; k <= 96; ++k) {
    int start = k <= 2 ? 1 : 2, count = k == 2 ? 1 : 0;  // the second record (bin 27) is left out
    acc += std::to_string((k - 1) * 0.25) + " " + std::to_string(start) + " " + std::to_string(count) + "\n";
  }
  write_file(d.file("zone0900.acc"), acc);
  auto r = tool("evdump", {d.file("zone0900.acc")}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_lines(r.out), 2);
  EXPECT_NE(r.err.find("the index covers records 1 to 1, the star file holds 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("record 2: ra 100 lies in bin 27, the index puts it in bin 0"), std::string::npos) << r.err;

  write_file(d.file("stars.bin"), "");
  r = tool("evdump", {d.file("stars.bin")}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot tell the kind"), std::string::npos) << r.err;
}

// evprecise's rows join the event records by number, only where the row is of the record's star:
// precise.jsonl beside events.tem is read by itself, --precise names another file; a row of another
// star is noted and left out; a damaged row file is an error naming its line.
TEST(Evdump, PreciseValuesJoinedByEventAndStar) {
  TempDir d;
  write_file(d.file("events.tem"), event_record("0900:00000004", 2023, 12.5) + event_record("0900:00000005", 2024, 1.25));
  const std::string rows =
      "{\"event\":1,\"star\":\"0900:00000004\",\"catalog\":\"Gaia\",\"source_id\":6917529027641081857,"
      "\"jd_tt\":2460016.0000123456,\"utc\":\"2023-03-12T23:58:51.816Z\",\"sep_mas\":123.4567,\"pa_deg\":271.25,"
      "\"report_dt_s\":-3.5,\"report_dsep_mas\":0.75,\"g\":null}\n"
      "\n"
      "{\"event\":2,\"star\":\"0900:00000009\",\"source_id\":42,\"utc\":\"2024-03-01T06:00:00.000Z\",\"sep_mas\":9}\n";
  write_file(d.file("precise.jsonl"), rows);
  auto r = tool("evdump", {"--json", "events.tem"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream outs(r.out);
  for (std::string l; std::getline(outs, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_NE(lines[0].find("\"ddec\":0,\"source_id\":6917529027641081857,\"utc\":\"2023-03-12T23:58:51.816Z\","
                          "\"jd_tt\":2460016.0000123456,\"sep_mas\":123.4567,\"pa_deg\":271.25,\"report_dt_s\":-3.5,"
                          "\"report_dsep_mas\":0.75}"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"source_id\":null,\"utc\":\"\",\"jd_tt\":null,\"sep_mas\":null"), std::string::npos) << lines[1];
  EXPECT_NE(r.err.find("record 2: the precise row names star \"0900:00000009\""), std::string::npos) << r.err;

  // --precise names the file; the text form carries the same values
  std::filesystem::create_directories(d.file("elsewhere"));
  std::filesystem::rename(d.file("precise.jsonl"), d.file("elsewhere/rows.jsonl"));
  r = tool("evdump", {"events.tem"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("sep_mas"), std::string::npos) << r.out;  // no rows, no columns
  r = tool("evdump", {"--precise", "elsewhere/rows.jsonl", "events.tem"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" source_id=6917529027641081857 utc=\"2023-03-12T23:58:51.816Z\" jd_tt=2460016.0000123456 "
                       "sep_mas=123.4567 pa_deg=271.25 report_dt_s=-3.5 report_dsep_mas=0.75\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" source_id=nan utc=\"\" jd_tt=nan"), std::string::npos) << r.out;

  struct Bad { std::string text, message; } bad[] = {
      {"{\"event\":1}\n{\"event\":1,\"sep_mas\":x}\n", "line 2"},
      {"{\"star\":\"0900:00000004\"}\n", "\"event\" is not a whole number"},
  };
  for (const Bad& b : bad) {
    write_file(d.file("bad.jsonl"), b.text);
    r = tool("evdump", {"--precise", "bad.jsonl", "events.tem"}, d.path());
    EXPECT_EQ(r.status, 1) << b.text;
    EXPECT_NE(r.err.find("bad.jsonl: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}
