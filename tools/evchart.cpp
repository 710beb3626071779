// evchart: draws a chart of a run's events as an SVG (or PNG) file.
//
// Reads the asteroid ephemeris (ephem.tem), the run's event list (events.tem, or the appulse
// records of apul.dat with --apul) and the Gaia zone files, and draws, north up and east to the
// left (right ascension grows to the left):
//   - overview: the asteroid's track with date ticks, the catalog stars within a corridor about
//     the track down to a limiting magnitude (dot size by magnitude), every event's star circled
//     and labelled with its number, time, separation and side, a scale bar and a compass;
//   - close-up (--event N): the neighbourhood of event N with the asteroid's path and its
//     apparent disk, time ticks, the closest approach, its separation and position angle.
// The chart is drawn in the gnomonic projection of the program's standard coordinates: tse
// (positive toward decreasing right ascension) to the right and eta (north) up.
//
// The star places are the catalog places moved along their proper motions to the chart's epoch
// (no parallax: at most a few milliarcseconds); the event's own star is drawn at the place the
// program used. The separation and side shown for an event are recomputed from the track of
// ephem.tem interpolated at the event's time (cubic through the four nearest points).
//
// The work is split by job in tools/chart: input (the track, events and stars read), sky (the
// geometry), labels (placing the texts), svg (writing), overview and closeup (the two kinds).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chart/chart.h"
#include "chart/svg.h"
#include "common/toolcli.h"
#include "precise/rows.h"
#include "common/zonewrite.h"

namespace {

const char* kNotes =
    "North is up, east is LEFT (right ascension grows to the left). The chart is written under a\n"
    "temporary name and renamed when complete; a name ending in .png gives a PNG image rendered\n"
    "by rsvg-convert (Debian package librsvg2-bin), any other name the SVG text.\n"
    "\n"
    "Exit status: 0 success; 1 a file that cannot be read or written (the file named); 2 a usage\n"
    "error (also --event beyond the events of the file).\n";

}  // namespace

int main(int argc, char** argv) {
  ToolCli cli("evchart",
              "Draws a chart of the events of a run: the asteroid's track with date ticks, the Gaia stars of\n"
              "the corridor about the track (dot size by magnitude), each event's star circled and labelled\n"
              "with its number, time (E.T.), separation and side.",
              kNotes);
  chart::Options opts;
  std::string events, apul, event_text;
  bool no_stars = false;
  cli.app().add_option("--ephem", opts.ephem, "asteroid ephemeris (default ephem.tem)");
  CLI::Option* ev = cli.app().add_option("--events", events, "event list of the run (default events.tem)");
  cli.app()
      .add_option("--apul", apul,
                  "take the events from this appulse file (apul.dat) instead; only the records of the asteroid of "
                  "the ephemeris within its span are drawn")
      ->excludes(ev);
  CLI::Option* gaia = cli.app().add_option(
      "--gaia", opts.gaia,
      "folder of the Gaia zone files, with or without a final '/' (default: $GAIA_CAT; the working folder when "
      "unset)");
  cli.app().add_flag("--no-stars", no_stars, "draw no catalog stars (no zone files needed)");
  cli.number("--mag", opts.mag, "faintest magnitude of the stars drawn (default 18)");
  cli.number("--corridor", opts.corridor,
             "half-width in arcseconds of the corridor of stars drawn about the track (default 600, the smallest "
             "margin of the program's search box)");
  cli.app().add_option("--event", event_text,
                       "close-up of event N (numbered from 1 in the order of the file); --event closest: the event "
                       "of the smallest separation")->type_name("N|closest");
  cli.number("--field", opts.field, "half-width of the close-up field, arcseconds (default: from the separation, >= 20)");
  cli.app().add_option("--title", opts.title, "title line (default: the asteroid's name and the span)");
  std::string precise;
  cli.app().add_option("--precise", precise,
                       "evprecise's JSON lines of the events: the close-up's caption shows the precise UTC, "
                       "separation and PA (default: precise.jsonl beside the event list, when it exists)");
  cli.out(opts.out, "chart to write (default chart.svg; a .png name gives PNG)");
  return cli.run(argc, argv, [&] {
    if (!events.empty()) opts.events = events;
    if (!apul.empty()) {
      opts.events = apul;
      opts.apul = true;
    }
    opts.stars = !no_stars;
    opts.precise = !precise.empty() ? precise : opts.apul ? std::string() : precise_beside(opts.events);
    if (gaia->count() == 0) {
      const char* env = std::getenv("GAIA_CAT");
      opts.gaia = env ? env : "";
    }
    else
      opts.gaia = dir_prefix(opts.gaia);
    if (opts.corridor <= 0) throw UsageError("--corridor must be positive");
    if (cli.app().count("--field") > 0 && opts.field <= 0) throw UsageError("--field must be positive");
    if (event_text == "closest") {
      opts.event = -1;
    } else if (!event_text.empty()) {
      long n = 0;
      if (!parse_integer(event_text, n) || n < 1 || n > 1000000000)
        throw UsageError("--event needs a whole number from 1, or closest");
      opts.event = static_cast<int>(n);
    }
    chart::Track track(opts.ephem);
    std::vector<chart::Event> list = chart::read_events(opts.events, opts.apul, track);
    std::string svg;
    if (opts.event == -1) {
      if (list.empty()) throw UsageError("--event closest: " + opts.events + " holds no event");
      opts.event = std::min_element(list.begin(), list.end(), [](const chart::Event& a, const chart::Event& b) {
                     return a.sep < b.sep;
                   })->number;
    }
    if (opts.event > 0) {
      if (opts.event > static_cast<int>(list.size()))
        throw UsageError("--event " + std::to_string(opts.event) + ": " + opts.events + " holds " +
                         std::to_string(list.size()) + " events");
      svg = chart::closeup(opts, track, list[static_cast<size_t>(opts.event - 1)]);
    } else {
      svg = chart::overview(opts, track, list);
    }
    chart::write_chart(opts.out, svg);
    return 0;
  });
}
