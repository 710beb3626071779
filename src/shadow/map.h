// A map of a shadow path as SVG: an orthographic projection centred on the path's midpoint, coastlines,
// a graticule, the night side at the midpoint's instant shaded (twilight lighter, the Sun below -12
// degrees darker), the centre line, limits and sigma lines (thick where observable), time ticks on the
// centre line, the title and the planning numbers.
#pragma once
#include <string>
#include <vector>

#include "shadow/coast.h"
#include "shadow/export.h"

struct MapOptions {
  int width = 1000;       // pixels of the map area
  double label_s = 60.0;  // seconds between time ticks on the centre line
  Visibility vis;
};

// The SVG text. The path must touch the Earth (its planning numbers valid); otherwise std::invalid_argument.
std::string path_map_svg(const LabelledPath& lp, const std::vector<CoastSegment>& coast, const MapOptions& opt);
