// The overview chart: the track, the corridor's stars and every event.
#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "chart/chart.h"
#include "chart/labels.h"
#include "chart/svg.h"
#include "shared/failure.h"

namespace chart {

// Works in three stages: fix the projection and scale from the track, collect the corridor's
// stars, then draw. SVG paints in document order, so the band comes first, then stars, track,
// ticks and events. Labels share one LabelPlacer, so those placed earlier, the dates, take their
// room before the events do.
std::string overview(const Options& opts, const Track& track, const std::vector<Event>& events) {
  const auto& pts = track.points();
  // Track keeps right ascension continuous, so plain minima and maxima work across 0 h: 359.9 and
  // 360.1 have their middle at 360, not 180.
  double ramin = 1e9, ramax = -1e9, decmin = 1e9, decmax = -1e9;
  for (const auto& p : pts) {
    ramin = std::min(ramin, p.ra);
    ramax = std::max(ramax, p.ra);
    decmin = std::min(decmin, p.dec);
    decmax = std::max(decmax, p.dec);
  }
  Plane plane{0.5 * (ramin + ramax) * kDegRad, 0.5 * (decmin + decmax) * kDegRad};
  // the track, densely, in standard coordinates
  std::vector<std::pair<double, double>> dense;
  const double t0 = track.first(), t1 = track.last();
  // Eight steps per track point, but at least 200: 10 points give 200 steps, 100 give 800. The
  // loop includes both ends, so dense holds nd + 1 samples.
  const int nd = std::max<int>(200, static_cast<int>(pts.size()) * 8);
  for (int k = 0; k <= nd; ++k) {
    double ra, dec, dist, x, y;
    track.place(t0 + (t1 - t0) * k / nd, ra, dec, dist);
    if (!plane.project(ra, dec, x, y)) file_error(opts.ephem, "the track spans more than a hemisphere");
    dense.push_back({x, y});
  }
  // Radians, also used as a length in the plane, where one unit equals one radian at the tangent
  // point.
  const double corr = opts.corridor * kArcsecRad;
  double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
  for (auto [x, y] : dense) {
    xmin = std::min(xmin, x - corr);
    xmax = std::max(xmax, x + corr);
    ymin = std::min(ymin, y - corr);
    ymax = std::max(ymax, y + corr);
  }
  // frame: at most 1800 x 1000 pixels of plot, at least 1000 x 560, one scale for both axes
  const double maxw = 1800, maxh = 1000, minw = 1000, minh = 560;
  // The tighter axis sets the scale. Extents of 0.02 by 0.005 give min(90000, 200000) = 90000,
  // hence a plot 1800 wide and 450 high; the height is then raised to 560 without stretching the
  // drawing.
  double scale = std::min(maxw / (xmax - xmin), maxh / (ymax - ymin));
  double pw = std::max(minw, (xmax - xmin) * scale), ph = std::max(minh, (ymax - ymin) * scale);
  const double left = 40, top = 70, bottom = 110;
  Svg svg(pw + 2 * left, ph + top + bottom);
  // These offsets put the middle of the extents at the middle of the plot. The y term has the
  // opposite sign because SVG's y grows downward.
  Frame fr{left + pw / 2 - 0.5 * (xmin + xmax) * scale, top + ph / 2 + 0.5 * (ymin + ymax) * scale, scale};
  Box area{left, top, left + pw, top + ph};

  // stars of the corridor
  std::vector<Star> stars;
  // Stars are moved to the middle of the span, so one set of places serves the whole chart.
  const double tmid = 0.5 * (t0 + t1);
  if (opts.stars) {
    double margin = corr / kDegRad;  // degrees
    // A given angle on the sky spans more right ascension away from the equator, so the margin is
    // divided by the cosine at the largest declination: near 60 degrees it about doubles. The
    // floor of 0.05 limits the widening to 20 times, also where the corridor reaches a pole.
    double cosd = std::max(0.05, std::cos(std::max(std::fabs(decmin), std::fabs(decmax)) * kDegRad + corr));
    auto ranges = ra_intervals((ramin - margin / cosd) * kDegRad, (ramax + margin / cosd) * kDegRad);
    const double corr2 = corr * corr;
    stars = read_stars(opts.gaia, decmin - margin - 0.01, decmax + margin + 0.01, ranges, opts.mag,
                       julian_year(tmid), [&](const Star& s) {
                         double x, y;
                         if (!plane.project(s.ra, s.dec, x, y)) return false;
                         // The star is kept as soon as one segment of the track lies within the
                         // corridor's half-width.
                         for (size_t k = 0; k + 1 < dense.size(); ++k) {
                           auto [ax, ay] = dense[k];
                           auto [bx, by] = dense[k + 1];
                           double vx = bx - ax, vy = by - ay, l2 = vx * vx + vy * vy;
                           // u is the position along the segment of the point nearest the star,
                           // held to the segment's ends. For (0,0) to (10,0) and a star at (12,3),
                           // u = 1.2 becomes 1 and the squared distance is 4 + 9 = 13. A segment
                           // of zero length counts as a point.
                           double u = l2 > 0 ? std::clamp(((x - ax) * vx + (y - ay) * vy) / l2, 0.0, 1.0) : 0.0;
                           double ex = ax + u * vx - x, ey = ay + u * vy - y;
                           if (ex * ex + ey * ey <= corr2) return true;
                         }
                         return false;
                       });
  }

  // corridor band, track
  std::ostringstream path;
  for (size_t k = 0; k < dense.size(); ++k)
    path << (k ? " L " : "M ") << num(fr.px(dense[k].first)) << " " << num(fr.py(dense[k].second));
  // The band is the track itself stroked at twice the half-width. Round caps and joins give it the
  // same outline as the distance test used to choose the stars.
  svg.raw() << "<path d=\"" << path.str() << "\" fill=\"none\" stroke=\"#dde8f4\" stroke-width=\""
            << num(2 * corr * scale) << "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
  const double dot_scale = 0.8;
  svg.raw() << "<g fill=\"black\">\n";
  for (const Star& s : stars) {
    double x, y;
    if (!plane.project(s.ra, s.dec, x, y)) continue;
    svg.circle(fr.px(x), fr.py(y), dot_radius(s.mag, opts.mag, dot_scale), "");
  }
  svg.raw() << "</g>\n";
  svg.raw() << "<path d=\"" << path.str() << "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.6\"/>\n";

  LabelPlacer placer(area);
  // Obstacles must be entered before the first label is placed, since place() only looks at what
  // is already there. The events' 9 pixels leave room around their circles of radius 7.
  for (size_t k = 0; k < dense.size(); k += 1) placer.block_point(fr.px(dense[k].first), fr.py(dense[k].second), 4);
  for (const Event& e : events) {
    double x, y;
    if (plane.project(e.ra, e.dec, x, y)) placer.block_point(fr.px(x), fr.py(y), 9);
  }

  // date ticks: every day at 0 h, labels every `every` days
  double len_px = 0;
  for (size_t k = 0; k + 1 < dense.size(); ++k)
    len_px += std::hypot(dense[k + 1].first - dense[k].first, dense[k + 1].second - dense[k].second) * scale;
  // An average over the track; the lower bound avoids dividing by zero when it has a single point.
  double px_per_day = len_px / std::max(1e-9, t1 - t0);
  const int choices[] = {1, 2, 5, 10, 15, 30, 60, 120, 365};
  // Takes the shortest interval that leaves at least 70 pixels between labels, else 365 days. At
  // 20 pixels a day, 2 days give 40 and 5 give 100, so every 5th day is labelled.
  int every = choices[std::size(choices) - 1];
  for (int c : choices)
    if (c * px_per_day >= 70) { every = c; break; }
  // Where days are under 6 pixels apart, only the labelled dates get a tick.
  int tick_every = px_per_day >= 6 ? 1 : every;
  // at most about 4000 ticks, whatever the span
  while ((t1 - t0) / tick_every > 4000 && tick_every < 1000000) tick_every *= 10;
  // Julian dates change at noon, so 0 h falls on .5: a start at 2460000.7 gives 2460001.5, and one
  // at 2460000.5 is used as it is.
  double first_day = std::ceil(t0 - 0.5) + 0.5;
  bool year_done = false;
  std::vector<std::pair<double, double>> tick_label_at;
  for (double jd = first_day; jd <= t1 + 1e-9; jd += tick_every) {
    double ra, dec, dist, x, y, ra2, dec2, x2, y2;
    track.place(jd, ra, dec, dist);
    // A second place 0.01 day away gives the track's direction. At the very end place() would
    // clamp a later time to the same point, so an earlier one is taken; the tick comes out the
    // same either way.
    track.place(std::min(t1, jd + 0.01) == jd ? jd - 0.01 : jd + 0.01, ra2, dec2, dist);
    if (!plane.project(ra, dec, x, y) || !plane.project(ra2, dec2, x2, y2)) continue;
    double dx = fr.px(x2) - fr.px(x), dy = fr.py(y2) - fr.py(y), l = std::hypot(dx, dy);
    if (l == 0) continue;
    double nx = -dy / l, ny = dx / l;  // normal to the track
    // Rounded, because jd and first_day are floating point. The first tick is day 0 and so is
    // labelled.
    long day = std::lround(jd - first_day);
    bool labelled = day % every == 0;
    double tl = labelled ? 9 : 5;
    svg.line(fr.px(x) - nx * tl, fr.py(y) - ny * tl, fr.px(x) + nx * tl, fr.py(y) + ny * tl,
             "stroke=\"#1f5fbf\" stroke-width=\"1.4\"");
    if (labelled) {
      std::string t = date_text(jd, !year_done, false);
      year_done = true;
      double tx, ty;
      // The normal is flipped where needed so that its y is not negative, which makes dates prefer
      // the lower side of the track on the page.
      placer.place(fr.px(x), fr.py(y), ny > 0 ? nx : -nx, ny > 0 ? ny : -ny, t, 13, tx, ty);
      svg.text(tx, ty, t, 13, " fill=\"#1f5fbf\"");
    }
  }

  // events: labelled in full when every label finds a free place, else by number with a table
  // of the events below the chart
  struct Spot {
    double ex, ey, dx, dy;
    bool shown;
  };
  std::vector<Spot> spots;
  for (const Event& e : events) {
    double x, y, ra, dec, dist, ax, ay;
    // The default direction (0, -1) is straight up on the page; it stays when the star and the
    // asteroid fall on the same spot.
    Spot sp{0, 0, 0, -1, plane.project(e.ra, e.dec, x, y)};
    if (sp.shown) {
      sp.ex = fr.px(x);
      sp.ey = fr.py(y);
      // prefer the side away from the track
      track.place(e.jd, ra, dec, dist);
      double dx = 0, dy = 0, l = 0;
      if (plane.project(ra, dec, ax, ay)) {
        dx = sp.ex - fr.px(ax);
        dy = sp.ey - fr.py(ay);
        l = std::hypot(dx, dy);
      }
      if (l > 1e-6) {
        sp.dx = dx / l;
        sp.dy = dy / l;
      }
    }
    // Added even when the event cannot be shown, so that spots, at and events keep the same
    // indices.
    spots.push_back(sp);
  }
  auto full_label = [&](const Event& e) {
    return std::to_string(e.number) + ": " + date_text(e.jd, false, true) + "  " + arcsec_text(e.sep) + " " + e.side;
  };
  std::vector<std::array<double, 2>> at(events.size());
  bool full = true;
  {
    // The full labels are tried on a copy. If one fails, the boxes of those already placed vanish
    // with the copy, and the short labels start from the dates and obstacles alone.
    LabelPlacer trial = placer;
    for (size_t k = 0; k < events.size() && full; ++k)
      if (spots[k].shown)
        full = trial.place(spots[k].ex, spots[k].ey, spots[k].dx, spots[k].dy, full_label(events[k]), 12, at[k][0],
                           at[k][1]);
    if (full) placer = trial;
  }
  // 12 must match the size used in the trial, because the free places were found for text of that
  // size.
  const double label_size = full ? 12 : 11;
  for (size_t k = 0; k < events.size(); ++k) {
    const Spot& sp = spots[k];
    if (!sp.shown) continue;
    svg.circle(sp.ex, sp.ey, 7, "fill=\"none\" stroke=\"#d01010\" stroke-width=\"1.6\"");
    std::string t = full ? full_label(events[k]) : std::to_string(events[k].number);
    double tx = at[k][0], ty = at[k][1];
    if (!full) placer.place(sp.ex, sp.ey, sp.dx, sp.dy, t, label_size, tx, ty);
    double w = text_width(t, label_size);
    // The point of the text's box nearest the star. With the star at (100,100) and a 60-wide label
    // of size 12 at tx = 130, ty = 104, it is (130,100), so the leader runs from x = 107, the
    // circle's rim, to 130.
    double cx = std::clamp(sp.ex, tx, tx + w), cy = std::clamp(sp.ey, ty - label_size * 0.8, ty + 2);
    double d = std::hypot(cx - sp.ex, cy - sp.ey);
    if (d > 10)
      svg.line(sp.ex + (cx - sp.ex) * 7 / d, sp.ey + (cy - sp.ey) * 7 / d, cx, cy,
               "stroke=\"#d01010\" stroke-width=\"0.6\"");
    svg.text(tx, ty, t, label_size, " fill=\"#a00000\"");
  }
  if (!full) {
    const double colw = 215, rowh = 16;
    const int cols = std::max(1, static_cast<int>(pw / colw));
    // Rounded up: 10 events in 4 columns need 3 rows. The table fills column by column, so k = 4
    // goes to column 1, row 1. It is drawn only after a label failed, so there is at least one
    // event and rows is not zero.
    const int rows = (static_cast<int>(events.size()) + cols - 1) / cols;
    const double y0 = top + ph + bottom + 10;
    svg.text(left, y0, "Events (time E.T., separation, side: N/S = the asteroid passes north/south of the star)", 13,
             " font-weight=\"bold\"");
    for (size_t k = 0; k < events.size(); ++k) {
      int c = static_cast<int>(k) / rows, r = static_cast<int>(k) % rows;
      svg.text(left + c * colw, y0 + 22 + r * rowh, full_label(events[k]), 12,
               " font-family=\"DejaVu Sans Mono, monospace\" fill=\"#a00000\"");
    }
    // The table lies below the height given to svg at the start, so the picture is lengthened to
    // hold it.
    svg.set_height(y0 + 22 + rows * rowh + 20);
  }

  // title, legend, scale bar, compass
  std::string title = opts.title;
  if (title.empty())
    title = track.name() + ": " + date_text(t0, true, false) + " to " + date_text(t1, true, false) + " (E.T.)";
  svg.text(left, 30, title, 20, " font-weight=\"bold\"");
  std::string sub = std::to_string(events.size()) + " events;  " +
                    (opts.stars ? std::to_string(stars.size()) + " stars to G " + num(opts.mag, 1) + " within " +
                                      num(opts.corridor, 0) + "\u2033 of the track (shaded);  "
                                : std::string()) +
                    "events circled, labelled with number, time (E.T.), separation, side (N/S: asteroid passes north/south)";
  svg.text(left, 52, sub, 13, " fill=\"#333\"");
  // Aims at a fifth of the plot's width: 1800 pixels at scale 90000 give 0.004 radian, about 13.75
  // arcminutes, before nice_length() picks the value.
  double sb_arcmin = nice_length(0.2 * pw / scale / kArcsecRad / 60.0);
  // Whole degrees are written as such, so 120 becomes 2 degrees while 90 stays in arcminutes.
  std::string sb_label = sb_arcmin >= 60 && std::fmod(sb_arcmin, 60) == 0 ? num(sb_arcmin / 60, 0) + "\u00b0"
                                                                          : num(sb_arcmin, 0) + "\u2032";
  double yb = top + ph + 55;
  // Worked back from the chosen length, so the bar drawn agrees with its label.
  const double sb_px = sb_arcmin * 60 * kArcsecRad * scale;
  scale_bar(svg, left + 10, yb, sb_px, sb_label);
  if (opts.stars) magnitude_legend(svg, left + sb_px + 60, yb - 4, opts.mag, dot_scale);
  svg.text(left + 10, yb + 30, "North up, east left (gnomonic projection, tangent point at the track's centre)",
           12, " fill=\"#333\"");
  compass(svg, left + pw - 20, top + ph + 75);
  svg.raw() << "<rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(pw) << "\" height=\""
            << num(ph) << "\" fill=\"none\" stroke=\"#888\" stroke-width=\"1\"/>\n";
  return svg.finish();
}

}  // namespace chart
