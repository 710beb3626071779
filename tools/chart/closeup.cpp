// The close-up chart of one event.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <sstream>

#include "chart/chart.h"
#include "chart/labels.h"
#include "chart/svg.h"
#include "precise/rows.h"
#include "formats/sidecar.h"
#include "shared/failure.h"

namespace chart {

// Works in a plane centred on the event's star, so the star is at (0, 0). Plane coordinates are
// radians, while half, radius and sep_ca are arcseconds and need kArcsecRad before scale turns
// them into pixels. SVG paints later elements over earlier ones, so the order of the drawing calls
// matters.
std::string closeup(const Options& opts, const Track& track, const Event& e) {
  Plane plane{e.ra, e.dec};
  // closest approach on the interpolated track near the event time
  auto sep_at = [&](double jd) {
    double ra, dec, dist;
    track.place(jd, ra, dec, dist);
    return separation(e.ra, e.dec, ra, dec);
  };
  // The search covers 0.02 day (28.8 minutes) either side of the event time and expects a single
  // minimum there; if the separation falls all the way to one end, the result is that end.
  double a = e.jd - 0.02, b = e.jd + 0.02;
  for (int it = 0; it < 100; ++it) {  // golden-section search for the minimum
    double c = b - (b - a) * 0.6180339887498949, d = a + (b - a) * 0.6180339887498949;
    // Each pass keeps 0.618 of the interval, so 100 passes shrink it to the resolution of a Julian
    // date in a double.
    if (sep_at(c) < sep_at(d)) b = d;
    else a = c;
  }
  const double tca = 0.5 * (a + b);
  double cra, cdec, cdist, cx = 0, cy = 0;
  track.place(tca, cra, cdec, cdist);
  plane.project(cra, cdec, cx, cy);
  const double sep_ca = separation(e.ra, e.dec, cra, cdec) / kArcsecRad;
  // With x first, the angle is 0 along +y and grows toward +x. A result below zero is wrapped: cx
  // = -1, cy = 0 gives -90, then 270.
  double pa = (cx == 0 && cy == 0) ? 0.0 : std::atan2(cx, cy) / kDegRad;
  if (pa < 0) pa += 360.0;
  const double radius = track.radius(cdist) / kArcsecRad;  // arcseconds

  // Half the field's width in arcseconds. Without a given field, a separation of 10 gives 30,
  // which leaves the closest approach a third of the way to the edge; 20 is the least.
  const double half = opts.field > 0 ? opts.field : std::max(20.0, 3.0 * std::max(e.sep, sep_ca));
  const double size = 820;
  const double scale = size / 2 / (half * kArcsecRad);  // pixels per radian
  // evprecise's row of this event, when one is at hand and is of the same star
  std::map<long, PreciseRow> precise_rows;
  if (!opts.precise.empty()) precise_rows = read_precise_rows(opts.precise);
  const PreciseRow* prow = precise_row_for(precise_rows, e.number, e.strname);
  // The evprecise line sits 127 pixels below the field, so it needs the taller margin.
  const double left = 40, top = 80, bottom = prow ? 140 : 120;
  Svg svg(size + 2 * left, size + top + bottom);
  Frame fr{left + size / 2, top + size / 2, scale};
  Box area{left, top, left + size, top + size};
  svg.raw() << "<clipPath id=\"field\"><rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\""
            << num(size) << "\" height=\"" << num(size) << "\"/></clipPath>\n<g clip-path=\"url(#field)\">\n";

  // the asteroid's path: the track over the time it needs to cross the field and a margin
  double rate = 0;  // radians per day near the event
  {
    double r1, d1, g, r2, d2;
    track.place(tca - 0.01, r1, d1, g);
    track.place(tca + 0.01, r2, d2, g);
    rate = separation(r1, d1, r2, d2) / 0.02;
  }
  // The path runs 1.5 half-widths each side of closest approach, more than the 1.41 to a corner,
  // so it crosses the whole field unless the one-day cap applies. For half = 30 and 864 arcseconds
  // per day, span is 90 / 864 = 0.104 day.
  double span = rate > 0 ? std::min(1.0, 2.0 * 1.5 * half * kArcsecRad / rate) : 1.0;
  std::vector<std::pair<double, double>> path;
  for (int k = -400; k <= 400; ++k) {
    double ra, dec, dist, x, y;
    track.place(tca + span * k / 800.0, ra, dec, dist);
    if (plane.project(ra, dec, x, y)) path.push_back({x, y});
  }
  std::ostringstream d;
  for (size_t k = 0; k < path.size(); ++k)
    d << (k ? " L " : "M ") << num(fr.px(path[k].first)) << " " << num(fr.py(path[k].second));
  // The band is as wide as the asteroid's apparent diameter at closest approach, but at least one
  // pixel so that it stays visible.
  double band = std::max(1.0, 2 * radius * kArcsecRad * scale);
  svg.raw() << "<path d=\"" << d.str() << "\" fill=\"none\" stroke=\"#cfe0f5\" stroke-width=\"" << num(band)
            << "\"/>\n";
  svg.raw() << "<path d=\"" << d.str() << "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.4\"/>\n";

  // other stars in the field
  std::vector<Star> stars;
  // These stay -1 for a star of another catalogue or a name that doesn't parse; the source_id
  // lookup below is then skipped.
  int32_t own_zone = -1;
  int64_t own_record = -1;
  if (e.catcode == "GA  ") {
    unsigned zone = 0;
    unsigned long rec = 0;
    if (std::sscanf(e.strname.c_str(), "%u:%lu", &zone, &rec) == 2) {
      own_zone = static_cast<int32_t>(zone);
      // Records are counted from 1 here and the name's number from 0, so "12:345" means record 346
      // of zone 12.
      own_record = static_cast<int64_t>(rec) + 1;
    }
  }
  if (opts.stars) {
    double hd = half * 1.5 / 3600.0;
    // A given width on the sky spans more right ascension away from the equator, twice as much at
    // declination 60. The cosine is taken at the edge nearest the pole, and the floor of 0.01
    // keeps the division finite there.
    double cosd = std::max(0.01, std::cos(std::fabs(e.dec) + hd * kDegRad));
    auto ranges = ra_intervals(e.ra - hd / cosd * kDegRad, e.ra + hd / cosd * kDegRad);
    stars = read_stars(opts.gaia, e.dec / kDegRad - hd, e.dec / kDegRad + hd, ranges, std::max(opts.mag, e.vmag),
                       julian_year(e.jd), [&](const Star& s) {
                         // The event's own star is left out because it is drawn separately below,
                         // with its ring.
                         if (s.zone == own_zone && s.record == own_record) return false;
                         double x, y;
                         return plane.project(s.ra, s.dec, x, y) && std::fabs(x) < half * 1.2 * kArcsecRad &&
                                std::fabs(y) < half * 1.2 * kArcsecRad;
                       });
  }
  const double dot_scale = 1.6;
  for (const Star& s : stars) {
    double x, y;
    if (!plane.project(s.ra, s.dec, x, y)) continue;
    svg.circle(fr.px(x), fr.py(y), dot_radius(s.mag, opts.mag, dot_scale), "fill=\"black\"");
  }
  svg.raw() << "</g>\n";

  // The path, star and closest approach are blocked before the first label is placed, so that the
  // placer knows of them for every label.
  LabelPlacer placer(area);
  for (auto [x, y] : path) placer.block_point(fr.px(x), fr.py(y), 5);
  placer.block_point(fr.px(0), fr.py(0), 16);
  placer.block_point(fr.px(cx), fr.py(cy), 10);

  // time ticks along the path
  const double px_per_day = rate * scale;
  const double minutes[] = {0.5, 1, 2, 5, 10, 15, 20, 30, 60, 120, 180, 360, 720};
  // Takes the shortest interval that puts ticks at least 90 pixels apart, or 720 minutes if none
  // does. At 8.2 pixels a minute, 10 minutes gives 82 and 15 gives 123, so 15 is used.
  double every = minutes[std::size(minutes) - 1];
  for (double m : minutes)
    if (m / 1440.0 * px_per_day >= 90) { every = m; break; }
  double step = every / 1440.0;
  // Starting on a multiple of step gives round clock times, since each interval divides the 12
  // hours between a Julian date's noon and midnight.
  for (double jd = std::ceil((tca - span / 2) / step) * step; jd <= tca + span / 2; jd += step) {
    double ra, dec, dist, x, y, ra2, dec2, x2, y2;
    track.place(jd, ra, dec, dist);
    // A second place 1 % of a step later gives the path's direction on the chart, from which the
    // tick's normal is made.
    track.place(jd + step * 0.01, ra2, dec2, dist);
    if (!plane.project(ra, dec, x, y) || !plane.project(ra2, dec2, x2, y2)) continue;
    double px = fr.px(x), py = fr.py(y);
    if (!area.contains(px, py)) continue;
    double dx = fr.px(x2) - px, dy = fr.py(y2) - py, l = std::hypot(dx, dy);
    if (l == 0) continue;
    double nx = -dy / l, ny = dx / l;
    svg.line(px - nx * 8, py - ny * 8, px + nx * 8, py + ny * 8, "stroke=\"#1f5fbf\" stroke-width=\"1.4\"");
    std::string t = time_text(jd, false);
    double tx, ty;
    // ticks labelled on the side of the path away from the star
    double sx = cx > 0 || cy > 0 ? 1 : -1;
    // A non-negative dot product of the normal with the vector from star to tick means that the
    // normal already points away from the star; otherwise it is reversed.
    double side = (nx * (px - fr.px(0)) + ny * (py - fr.py(0))) >= 0 ? 1 : -1;
    (void)sx;
    placer.place(px, py, nx * side, ny * side, t, 14, tx, ty);
    svg.text(tx, ty, t, 14, " fill=\"#1f5fbf\"");
  }

  // the star, the closest approach, the asteroid's disk at that moment
  double sx = fr.px(0), sy = fr.py(0), ax = fr.px(cx), ay = fr.py(cy);
  svg.circle(sx, sy, dot_radius(e.vmag, opts.mag, dot_scale), "fill=\"black\"");
  svg.circle(sx, sy, 14, "fill=\"none\" stroke=\"#d01010\" stroke-width=\"2\"");
  svg.line(sx, sy, ax, ay, "stroke=\"#d01010\" stroke-width=\"1.6\" stroke-dasharray=\"5 3\"");
  // The disk is to scale down to a radius of 2.5 pixels; smaller ones are enlarged to that.
  svg.circle(ax, ay, std::max(2.5, radius * kArcsecRad * scale), "fill=\"#f3b23a\" stroke=\"#7a4a00\" stroke-width=\"1\"");
  // north direction from the star, for the position angle
  svg.line(sx, sy, sx, sy - 60, "stroke=\"#d01010\" stroke-width=\"0.8\" stroke-dasharray=\"2 2\"");
  if (std::hypot(ax - sx, ay - sy) > 20) {
    double r = 40;
    // Screen y grows downward, so -90 degrees is north. The arc takes the shorter way round: for
    // PA 270 it runs anticlockwise through 90 degrees.
    double a0 = -1.5707963267948966, a1 = std::atan2(ay - sy, ax - sx);
    double sweep = pa <= 180 ? 1 : 0;  // clockwise in the picture = toward decreasing RA
    svg.raw() << "<path d=\"M " << num(sx + r * std::cos(a0)) << " " << num(sy + r * std::sin(a0)) << " A " << num(r)
              << " " << num(r) << " 0 0 " << num(sweep, 0) << " " << num(sx + r * std::cos(a1)) << " "
              << num(sy + r * std::sin(a1)) << "\" fill=\"none\" stroke=\"#d01010\" stroke-width=\"0.8\"/>\n";
  }
  std::string l1 = "Star " + std::string(e.catcode == "GA  " ? "Gaia " : "HIP2 ") + e.strname + "  " + e.magtype +
                   " " + num(e.vmag, 2);
  // the star's Gaia source_id, from the zone's sidecar when there is one
  if (own_zone >= 0)
    if (auto ids = read_gaia_sidecar(opts.gaia, own_zone, own_record); ids && ids->source_id != 0)
      l1 += "  source_id " + std::to_string(ids->source_id);
  std::string l2 = "Closest approach " + time_text(tca, true) + " E.T.: " + arcsec_text(sep_ca) + " " + e.side +
                   ", PA " + num(pa, 1) + "\u00b0";
  double tx, ty;
  double dx = sx - ax, dy = sy - ay, l = std::hypot(dx, dy);
  // When star and asteroid nearly coincide there is no usable direction between them, so the label
  // is tried straight below the star.
  if (l < 1) { dx = 0; dy = 1; l = 1; }
  placer.place(sx, sy, dx / l, dy / l, l1, 15, tx, ty);
  svg.text(tx, ty, l1, 15, " fill=\"#a00000\" font-weight=\"bold\"");

  std::string title = opts.title;
  if (title.empty()) title = track.name() + ": event " + std::to_string(e.number) + ", " + date_text(e.jd, true, true) +
                             " E.T.";
  svg.text(left, 30, title, 20, " font-weight=\"bold\"");
  svg.text(left, 55, l2, 15, " fill=\"#a00000\"");
  svg.text(left, 74,
           "PA as in the report: from the star to the asteroid, 0\u00b0 north, 90\u00b0 toward decreasing right "
           "ascension (west)",
           12, " fill=\"#333\"");
  // Aims at a quarter of the field's width, 15 arcseconds for half = 30. Lengths under 1 keep a
  // decimal, which whole numbers would lose.
  double sb = nice_length(0.25 * 2 * half);
  double yb = top + size + 55;
  scale_bar(svg, left + 10, yb, sb * kArcsecRad * scale, num(sb, sb < 1 ? 1 : 0) + "\u2033");
  if (opts.stars) magnitude_legend(svg, left + 300, yb - 4, opts.mag, dot_scale);
  svg.text(left + 10, yb + 36, "North up, east left. Blue: the asteroid's path with times (E.T.),", 12,
           " fill=\"#333\"");
  svg.text(left + 10, yb + 52, "shaded to its diameter (" + num(track.diam(), 0) +
           " km); orange: the asteroid at closest approach", 12, " fill=\"#333\"");
  if (prow) {
    auto val = [&](const char* k) {
      std::string v = precise_value(*prow, k);
      return v.empty() ? std::string("?") : v;
    };
    // This PA runs through east, the opposite sense to the chart's own: 90 degrees in the drawing
    // corresponds to 270 here.
    svg.text(left + 10, yb + 72,
             "Precise (evprecise): " + val("utc") + " UTC, separation " + val("sep_mas") + " mas, PA " + val("pa_deg") +
                 "\u00b0 north through east",
             13, " fill=\"#a00000\" id=\"precise\"");
  }
  compass(svg, left + size - 20, top + size + 80);
  svg.raw() << "<rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(size) << "\" height=\""
            << num(size) << "\" fill=\"none\" stroke=\"#888\" stroke-width=\"1\"/>\n";
  return svg.finish();
}

}  // namespace chart
