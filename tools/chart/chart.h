// The two kinds of chart evchart draws, as SVG text.
#pragma once
#include <string>
#include <vector>

#include "chart/input.h"

namespace chart {

// What the chart shows (evchart's options).
struct Options {
  std::string ephem = "ephem.tem";
  std::string events = "events.tem";
  bool apul = false;
  std::string gaia;     // folder of the Gaia zone files
  bool stars = true;
  double mag = 18.0;
  double corridor = 600.0;
  int event = 0;  // 0: overview; -1: the event of smallest separation
  double field = 0.0;
  std::string title;
  std::string precise;  // evprecise's JSON lines of the events ("" none)
  std::string out = "chart.svg";
};

// The asteroid's track with date ticks, the stars of the corridor about it and every event
// circled and labelled.
std::string overview(const Options& opts, const Track& track, const std::vector<Event>& events);

// The neighbourhood of one event: the asteroid's path and its apparent disk, time ticks, the
// closest approach, its separation and position angle.
std::string closeup(const Options& opts, const Track& track, const Event& e);

}  // namespace chart
