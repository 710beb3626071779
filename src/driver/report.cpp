// Lines of the report and of the terminal, the event list record, and the paging of event lines.
#include "driver/report.h"

#include "shared/failure.h"
#include "shared/textfmt.h"
#include "time/calendar.h"
#include "time/hdout.h"

CalDate CalDate::of(double jd) {
  CalDate d;
  calen(jd, d.year, d.month, d.day, d.hour, d.minute, d.second);
  return d;
}

// Day 14 at 18:30:00 gives (0.5 + 18 + 0) / 24 + 14 = 14.77083.
double CalDate::day_fraction() const { return (minute / 60.0 + hour + second / 3600.0) / 24.0 + day; }

std::string date_field(const CalDate& d) {
  return fmt_i(d.year, 4) + month_name(d.month) + " " + fmt_f(d.day_fraction(), 6, 3);
}

// The explicit length takes all 25 characters, so the name needs no terminator and its trailing
// blanks stay in the line.
std::string appulses_line(const char (&name)[25]) { return "Appulses by " + std::string(name, 25); }

std::string start_line(const CalDate& start) { return "Start date: " + date_field(start); }

std::string magnitude_line(double mag) { return "GAIA/HIP2 catalog search. Limiting mag: " + fmt_f(mag, 5, 1); }

// k counts from 1 and must be 1 to 3; it is not checked. The texts are built on the first call and
// live until the program ends, so the returned reference stays valid.
const std::string& heading_line(int k) {
  static const std::string lines[3] = {
      fmt_x(6) + "Star" + fmt_x(9) + "Minimum" + fmt_x(15) + "Date" + fmt_x(16) + "Star to" + fmt_x(11) + "RA" +
          fmt_x(5) + "(2000.0)" + fmt_x(5) + "Dec" + fmt_x(17) + "Solar",
      fmt_x(5) + "Number" + fmt_x(7) + "Separation" + fmt_x(12) + "(E.T.)" + fmt_x(15) + "Asteroid" + fmt_x(13) +
          "(Epoch of Event)" + fmt_x(13) + "Mag" + fmt_x(5) + "Elong",
      fmt_x(19) + "(arcsec)" + fmt_x(33) + " Pos Ang ",
  };
  return lines[k - 1];
}

std::string end_line(const CalDate& end) { return "End date: " + date_field(end); }

std::string restart_line(const CalDate& start, const CalDate& end) {
  return "Asteroid outside of plate area.  Restart interval " + date_field(start) + " to " + date_field(end);
}

std::string progress_line(const CalDate& end) { return "Complete thru: " + date_field(end); }

// Hours and radians are reduced separately, each in its own unit; one correction is enough only
// while rastr is less than a full turn outside the range. The declination is converted to degrees
// but not reduced.
ReportedEvent ReportedEvent::of(const RefinedEvent& e, const const_& c) {
  ReportedEvent r;
  r.date = CalDate::of(e.jds);
  r.fdays = r.date.day_fraction();
  // Each correction is applied once at most.
  r.rass = e.rastr;
  r.hours = e.rastr / c.hrad;
  // The negative case has to come first: -1e-20 + 24.0 rounds to exactly 24.0, which the next test
  // brings back to 0. The radians below rely on the same order.
  if (r.hours < 0.0) r.hours = r.hours + 24.0;
  if (r.hours >= 24.0) r.hours = r.hours - 24.0;
  if (r.rass < 0.0) r.rass = r.rass + twopi;
  if (r.rass >= twopi) r.rass = r.rass - twopi;
  r.outr = hdout(r.hours, 6, 'H', ' ', 16);
  r.outd = hdout(e.decstr / c.drad, 5, 'D', ' ', 15);
  return r;
}

// The widths add up to the 125 columns and place the values under the texts of heading_line, so a
// changed width or gap here needs the same change there. r must have been derived from this same
// e.
std::string event_line(const RefinedEvent& e, const ReportedEvent& r) {
  std::string s;
  s.reserve(125);
  s += std::string(e.catcode, 4);
  s += std::string(e.strname, 13);
  s += e.avflg;
  s += fmt_x(2);
  s += fmt_f(e.dis, 5, 1);
  s += fmt_x(10);
  s += fmt_i(r.date.year, 4);
  s += month_name(r.date.month);
  // Five decimals and a two-digit day take 8 characters, so width 9 leaves a blank after the month
  // name.
  s += fmt_f(r.fdays, 9, 5);
  s += fmt_x(11);
  s += fmt_f(e.angmin, 5, 1);
  s += "(";
  s += e.dcode;
  s += ")";
  s += fmt_x(3);
  s += r.outr;
  s += fmt_x(3);
  s += r.outd;
  s += fmt_x(3);
  s += fmt_f(e.vmag, 5, 2);
  s += e.magtype;
  s += fmt_x(3);
  s += fmt_f(e.selm, 5, 1);
  return s;
}

// Shows the day to two decimals only, against five in the report, so the two lines of one event
// can differ in the last digits shown.
std::string terminal_line(const RefinedEvent& e, const ReportedEvent& r) {
  std::string s;
  s.reserve(77);
  s += std::string(e.catcode, 4);
  s += std::string(e.strname, 13);
  s += e.avflg;
  s += fmt_x(1);
  s += fmt_f(e.dis, 5, 1);
  s += " arcsec ";
  s += e.dcode;
  s += fmt_x(2);
  s += fmt_i(r.date.year, 4);
  s += month_name(r.date.month);
  s += fmt_x(1);
  s += fmt_f(r.fdays, 5, 2);
  s += fmt_x(3);
  s += e.magtype;
  s += "mag ";
  s += fmt_f(e.vmag, 5, 2);
  s += fmt_x(3);
  s += "Sol El ";
  s += fmt_f(e.selm, 5, 1);
  return s;
}

// The right ascension comes from r, already reduced, while the declination, magnitude and flags
// come straight from e.
EventListRecord event_list_record(const RefinedEvent& e, const ReportedEvent& r) {
  EventListRecord rec;
  std::copy(e.catcode, e.catcode + 4, rec.catcode);
  std::copy(e.strname, e.strname + 13, rec.strname);
  rec.rass = r.rass;
  rec.decstr = e.decstr;
  rec.iyo = r.date.year;
  rec.imoo = r.date.month;
  rec.fdays = r.fdays;
  rec.vmag = e.vmag;
  rec.magtype = e.magtype;
  rec.avflg = e.avflg;
  rec.dra = 0.0;
  rec.ddec = 0.0;
  return rec;
}

ReportWriter::ReportWriter(TextFile& report, std::FILE* terminal, SequentialFile& events)
    : report_(report), terminal_(terminal), events_(events) {}

void ReportWriter::terminal(const std::string& line) {
  // fputs adds no newline, so it is written separately; when the text fails, the newline is not
  // tried and the failure is reported as for a file.
  if (std::fputs(line.c_str(), terminal_) == EOF || std::fputc('\n', terminal_) == EOF) {
    file_error("standard output", "write error");
  }
}

void ReportWriter::both(const std::string& line) {
  report_.line(line);
  terminal(line);
}

void ReportWriter::heading(const char (&name)[25], const CalDate& start, double mag) {
  both(appulses_line(name));
  both("");
  report_.line(start_line(start));
  report_.line("");
  report_.line(magnitude_line(mag));
  report_.line("");
  for (int k = 1; k <= 3; ++k) report_.line(heading_line(k));
  // This line holds one blank, unlike the empty lines above. The headings repeated at a page break
  // are not followed by one.
  report_.line(" ");
}

void ReportWriter::restart(const CalDate& start, const CalDate& end) {
  both("");
  both(restart_line(start, end));
  both("");
}

void ReportWriter::event(const RefinedEvent& e, const const_& c) {
  ReportedEvent r = ReportedEvent::of(e, c);
  report_.line(event_line(e, r));
  terminal(terminal_line(e, r));
  // pack fills bytes 0 to 70 without a gap (ddec ends at 63 + 8 = 71), so the buffer needs no
  // initial value.
  unsigned char rec[EventListRecord::length];
  event_list_record(e, r).pack(rec);
  events_.write(rec, static_cast<int32_t>(EventListRecord::length));
  // Only events are counted: heading and restart lines take up space on the page but do not bring
  // the break nearer.
  nlines_ = nlines_ + 1;
  if (nlines_ % 10 == 0) report_.line(" ");
  // 40 is also a multiple of 10, so the 40th event is followed by the blank line, then the form
  // feed and the headings. The break comes at once, without waiting for a 41st event, and the
  // count starts again from 0.
  if (nlines_ % 40 == 0) {
    nlines_ = 0;
    report_.line(std::string(1, ff));
    for (int k = 1; k <= 3; ++k) report_.line(heading_line(k));
  }
}
