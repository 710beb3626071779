// The report's lines and records: byte-exact event and terminal lines of one hand-checked event,
// the record layouts, the right-ascension reduction, and the paging of event lines.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/event.h"
#include "formats/eventrecords.h"
#include "driver/report.h"
#include "driver_fixture.h"

namespace {

using namespace drivertest;

// One event worked out by hand: 2023 Mar 5 6 h (JD 2460008.75) is day 5.25; 1 rad is 3.8197186342 h
// = 3 h 49 min 10.987083 s; 0.3 rad is 17.1887338539 deg = 17 deg 11 min 19.44187 s.
RefinedEvent hand_event() {
  RefinedEvent e;
  e.jds = 2460008.75;
  e.dis = 4.04;
  std::memcpy(e.catcode, "GA  ", 4);
  std::memcpy(e.strname, "0020:00000004", 13);
  e.rastr = 1.0;
  e.decstr = 0.3;
  e.selm = 123.44;
  e.vmag = 16.5f;
  e.magtype = 'G';
  e.dcode = 'S';
  e.angmin = 200.04;
  e.avflg = ' ';
  return e;
}

TEST(ReportLines, EventAndTerminalLinesByteForByte) {
  const_ c;
  RefinedEvent e = hand_event();
  ReportedEvent r = ReportedEvent::of(e, c);
  EXPECT_EQ(r.outr, " 03 49 10.987083");
  EXPECT_EQ(r.outd, "+17 11 19.44187");
  std::string line = event_line(e, r);
  EXPECT_EQ(line,
            "GA  0020:00000004 "
            "    4.0          2023 Mar  5.25000           200.0(S)    03 49 10.987083   +17 11 19.44187   16.50G   123.4");
  EXPECT_EQ(line.size(), 125u);
  // Columns of the layout: separation in 21-25, year in 36-39, position angle in 64-68, RA from 75.
  EXPECT_EQ(line.substr(20, 5), "  4.0");
  EXPECT_EQ(line.substr(35, 4), "2023");
  EXPECT_EQ(line.substr(63, 8), "200.0(S)");
  EXPECT_EQ(line.substr(74, 16), " 03 49 10.987083");
  EXPECT_EQ(line.substr(120, 5), "123.4");

  std::string term = terminal_line(e, r);
  EXPECT_EQ(term, "GA  0020:00000004    4.0 arcsec S  2023 Mar  5.25   Gmag 16.50   Sol El 123.4");
  EXPECT_EQ(term.size(), 77u);
}

// The events.tem record at its offsets: right ascension reduced into 0 to 2 pi, dra and ddec 0.
TEST(ReportLines, EventListRecordLayout) {
  const_ c;
  RefinedEvent e = hand_event();
  e.rastr = -0.01;
  ReportedEvent r = ReportedEvent::of(e, c);
  unsigned char rec[EventListRecord::length];
  std::memset(rec, 0xAB, sizeof rec);
  event_list_record(e, r).pack(rec);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 17), "GA  0020:00000004");
  double rass, decstr, fdays, dra, ddec;
  int32_t iyo, imoo;
  float vmag;
  std::memcpy(&rass, rec + 17, 8);
  std::memcpy(&decstr, rec + 25, 8);
  std::memcpy(&iyo, rec + 33, 4);
  std::memcpy(&imoo, rec + 37, 4);
  std::memcpy(&fdays, rec + 41, 8);
  std::memcpy(&vmag, rec + 49, 4);
  std::memcpy(&dra, rec + 55, 8);
  std::memcpy(&ddec, rec + 63, 8);
  EXPECT_EQ(rass, 6.283185307179586 + -0.01);
  EXPECT_EQ(decstr, 0.3);
  EXPECT_EQ(iyo, 2023);
  EXPECT_EQ(imoo, 3);
  EXPECT_NEAR(fdays, 5.25, 1e-9);
  EXPECT_EQ(vmag, 16.5f);
  EXPECT_EQ(rec[53], 'G');
  EXPECT_EQ(rec[54], ' ');
  EXPECT_EQ(dra, 0.0);
  EXPECT_EQ(ddec, 0.0);
  // -0.01 rad is 24 h less 137.51 s of time: 23 h 57 min 42.490 s.
  EXPECT_EQ(r.outr.substr(0, 13), " 23 57 42.490");
}

// Right ascension brought once into 0 to 24 h and 0 to 2 pi.
TEST(ReportLines, RightAscensionReduction) {
  const_ c;
  struct Case {
    double rastr, hours, rass;
  } cases[] = {
      {0.5, 0.5 / c.hrad, 0.5},
      {-0.01, -0.01 / c.hrad + 24.0, -0.01 + twopi},
      {twopi + 0.25, (twopi + 0.25) / c.hrad - 24.0, twopi + 0.25 - twopi},
      {0.0, 0.0, 0.0},
  };
  for (const Case& k : cases) {
    RefinedEvent e = hand_event();
    e.rastr = k.rastr;
    ReportedEvent r = ReportedEvent::of(e, c);
    EXPECT_EQ(r.hours, k.hours) << k.rastr;
    EXPECT_EQ(r.rass, k.rass) << k.rastr;
  }
}

TEST(ReportLines, RecordLayoutsAtTheirOffsets) {
  AppulseRecord a;
  std::memcpy(a.name, "(433) Eros               ", 25);
  std::memcpy(a.strname, "000009       ", 13);
  a.jds = 2460008.75;
  a.raast = -0.02;
  a.vmag = 16.25f;
  a.magtype = 'V';
  std::memcpy(a.catcode, "HP  ", 4);
  unsigned char ap[AppulseRecord::length];
  a.pack(ap);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ap), 38), "(433) Eros               000009       ");
  double raast;
  std::memcpy(&raast, ap + 62, 8);
  EXPECT_EQ(raast, -0.02);
  float vmag;
  std::memcpy(&vmag, ap + 78, 4);
  EXPECT_EQ(vmag, 16.25f);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ap) + 82, 5), "VHP  ");
}

// Dates of the start, end, restart and progress lines; month 3 is " Mar", the year in 4 columns.
TEST(ReportLines, DateLines) {
  CalDate d = CalDate::of(2460000.125);  // 2023 Feb 24, 15 h
  EXPECT_EQ(start_line(d), "Start date: 2023 Feb 24.625");
  EXPECT_EQ(end_line(CalDate::of(2460008.75)), "End date: 2023 Mar  5.250");
  EXPECT_EQ(restart_line(d, CalDate::of(2460001.125)),
            "Asteroid outside of plate area.  Restart interval 2023 Feb 24.625 to 2023 Feb 25.625");
  EXPECT_EQ(progress_line(CalDate::of(2460001.125)), "Complete thru: 2023 Feb 25.625");
  EXPECT_EQ(magnitude_line(17.0), "GAIA/HIP2 catalog search. Limiting mag:  17.0");
}

// The 10th event line is followed by a line holding one blank; the 40th by such a line, a form
// feed and heading lines 1 to 3; the 41st follows the headings directly, and the count starts
// again.
TEST(ReportLines, PagingAtTheTenthFortiethAndFortyFirstLines) {
  testsupport::TempDir dir;
  TextFile report(dir.file("tavolmink.out"));
  SequentialFile events(dir.file("events.tem"), SequentialFile::Mode::Truncate);
  std::FILE* term = std::tmpfile();
  ReportWriter w(report, term, events);
  const_ c;
  for (int n = 1; n <= 41; ++n) {
    RefinedEvent e = hand_event();
    e.dis = n;
    w.event(e, c);
  }
  EXPECT_EQ(w.nlines(), 1);
  report.close();
  events.close();
  std::fclose(term);
  std::vector<std::string> lines = lines_of(testsupport::read_file(dir.file("tavolmink.out")));
  auto is_event = [](const std::string& l) { return l.rfind("GA  ", 0) == 0; };
  // Event n at its line: 10 events then a separator, four times, then the page break.
  ASSERT_EQ(lines.size(), 41u + 4u + 4u);
  EXPECT_TRUE(is_event(lines[9]));
  EXPECT_EQ(lines[10], " ");
  EXPECT_TRUE(is_event(lines[11]));
  EXPECT_EQ(lines[21], " ");
  EXPECT_EQ(lines[32], " ");
  EXPECT_TRUE(is_event(lines[42]));  // the 40th event
  EXPECT_NE(lines[42].find(" 40.0"), std::string::npos);
  EXPECT_EQ(lines[43], " ");
  EXPECT_EQ(lines[44], "\f");
  EXPECT_EQ(lines[45].substr(0, 10), "      Star");
  EXPECT_EQ(lines[46].substr(0, 11), "     Number");
  EXPECT_EQ(lines[47], "                   (arcsec)                                  Pos Ang ");
  EXPECT_TRUE(is_event(lines[48]));  // the 41st event, right after the headings
  EXPECT_NE(lines[48].find(" 41.0"), std::string::npos);
  EXPECT_EQ(records_of(dir.file("events.tem")).size(), 41u);
}

}  // namespace
