// The report tavolmink.out, its copies on the terminal, and the event list events.tem: the texts of
// every line the run writes, and the writer that pages the event lines.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/event.h"
#include "formats/eventrecords.h"
#include "shared/params.h"
#include "shared/recfile.h"

// A calendar instant as calen gives it.
struct CalDate {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0.0;
  static CalDate of(double jd);
  // Day of the month with its fraction: (minute/60 + hour + second/3600)/24 + day, in real
  // arithmetic (minute/60 is the fraction of an hour, not an integer division).
  double day_fraction() const;
};

// The year (I4), month name (A4), a blank and the day with its fraction (F6.3), as the start,
// end, restart and progress lines show a date.
std::string date_field(const CalDate& d);

// Line 1 of the heading block: "Appulses by " and the 25-character name.
std::string appulses_line(const char (&name)[25]);
// Line 2: "Start date: " and the start of the ephemeris.
std::string start_line(const CalDate& start);
// Line 3: "GAIA/HIP2 catalog search. Limiting mag: " and mag (F5.1).
std::string magnitude_line(double mag);
// The three column-heading lines (124, 124 and 69 columns).
const std::string& heading_line(int k);
// "End date: " and the date (the end line proper; an empty line goes before it).
std::string end_line(const CalDate& end);
// "Asteroid outside of plate area.  Restart interval <start> to <end>".
std::string restart_line(const CalDate& start, const CalDate& end);
// "Complete thru: <end>".
std::string progress_line(const CalDate& end);

// What the report derives from a refined event: the calendar date of the event, the day with its
// fraction, the right ascension reduced into 0 to 24 h and 0 to 2 pi, and the two place fields.
struct ReportedEvent {
  CalDate date;         // calen(jds)
  double fdays = 0.0;   // day of the month with its fraction
  double hours = 0.0;   // rastr in hours, brought once into 0 to 24
  double rass = 0.0;    // rastr brought once into 0 to 2 pi, radians
  std::string outr;     // hdout(hours, 6, 'H', ' '), 16 characters
  std::string outd;     // hdout(decstr in degrees, 5, 'D', ' '), 15 characters
  static ReportedEvent of(const RefinedEvent& e, const const_& c);
};

// The event line of the report (125 columns).
std::string event_line(const RefinedEvent& e, const ReportedEvent& r);
// The terminal line of an event (77 columns).
std::string terminal_line(const RefinedEvent& e, const ReportedEvent& r);
// The events.tem record of an event.
EventListRecord event_list_record(const RefinedEvent& e, const ReportedEvent& r);

// Writes the events of the run to the report, the terminal and events.tem, with a line holding
// one blank after every 10th event line and a page break (form feed and heading lines 1 to 3)
// after every 40th; the count runs on across windows.
class ReportWriter {
 public:
  //   report: tavolmink.out; terminal: standard output; events: events.tem
  ReportWriter(TextFile& report, std::FILE* terminal, SequentialFile& events);

  // One line to the report and the terminal.
  void both(const std::string& line);
  // One line to the terminal only.
  void terminal(const std::string& line);

  // Heading block lines 1 to 7 (line 1 with its empty line also on the terminal).
  void heading(const char (&name)[25], const CalDate& start, double mag);
  // Restart message: an empty line, the restart line, an empty line, on report and terminal.
  void restart(const CalDate& start, const CalDate& end);
  // Event line, terminal line and events.tem record of one event, then the paging.
  void event(const RefinedEvent& e, const const_& c);

  int32_t nlines() const { return nlines_; }

 private:
  TextFile& report_;
  std::FILE* terminal_;
  SequentialFile& events_;
  int32_t nlines_ = 0;  // event lines since the last page break
};
