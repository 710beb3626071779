/*
 * Draws one shadow path as a single SVG string, in a plane measured in Earth radii with the path's
 * midpoint at the origin. The path's points are projected first to find the view, which fixes one
 * scale and the image height. Layers are then appended from back to front, each painting over the
 * last: globe, night shading, graticule, coasts, path lines, time ticks. Projection, pixel mapping
 * and view test are shared, so the layers stay in register. Text comes last, in the margins above
 * and below the map.
 */
#include "shadow/map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "geometry/units.h"
#include "shared/markup.h"

using geometry::kRadPerDeg;

namespace {

// Orthographic projection on the unit sphere centred on (lat0, lon0).
struct Ortho {
  // Radians, although the constructor takes degrees; the sine and cosine of the centre latitude
  // are kept because each projected point needs them.
  double sf0, cf0, lon0;
  Ortho(double lat0, double lon0_deg) : sf0(std::sin(lat0 * kRadPerDeg)), cf0(std::cos(lat0 * kRadPerDeg)), lon0(lon0_deg * kRadPerDeg) {}
  // False on the far side of the globe.
  bool forward(double lat, double lon, double& x, double& y) const {
    double f = lat * kRadPerDeg, dl = lon * kRadPerDeg - lon0;
    // The cosine of the angle between the point and the centre: negative beyond 90 degrees. x and
    // y are set even then, so callers must test the result before using them.
    double cosc = sf0 * std::sin(f) + cf0 * std::cos(f) * std::cos(dl);
    x = std::cos(f) * std::sin(dl);
    y = cf0 * std::sin(f) - sf0 * std::cos(f) * std::cos(dl);
    return cosc >= 0.0;
  }
  // Undoes forward for the near side; outside the unit disc there is no ground, hence false. The
  // longitude is not brought back into +-180, which does no harm to altitude_deg, as it takes only
  // its sine and cosine.
  bool inverse(double x, double y, double& lat, double& lon) const {
    double rho = std::hypot(x, y);
    if (rho > 1.0) return false;
    // At the centre the general formula would divide 0 by 0.
    if (rho == 0.0) {
      lat = std::asin(sf0) / kRadPerDeg;
      lon = lon0 / kRadPerDeg;
      return true;
    }
    double c = std::asin(rho);
    lat = std::asin(std::cos(c) * sf0 + y * std::sin(c) * cf0 / rho) / kRadPerDeg;
    lon = (lon0 + std::atan2(x * std::sin(c), rho * cf0 * std::cos(c) - y * sf0 * std::sin(c))) / kRadPerDeg;
    return true;
  }
};

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

}  // namespace

std::string path_map_svg(const LabelledPath& lp, const std::vector<CoastSegment>& coast, const MapOptions& opt) {
  const PlanningNumbers& pn = lp.path.planning;
  if (!pn.valid) throw std::invalid_argument("the path does not touch the Earth: no map");
  Ortho pr(pn.lat_deg, pn.lon_deg);

  // The view: every path point, padded, at least 1000 km across.
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  // Points on the far side do not widen the view, since they cannot be drawn.
  for (const auto& line : lp.path.lines)
    for (const auto& piece : line.pieces)
      for (const auto& p : piece) {
        double x, y;
        if (!pr.forward(p.lat_deg, p.lon_deg, x, y)) continue;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  double cx = 0.5 * (x0 + x1), cy = 0.5 * (y0 + y1);
  // Half sizes in Earth radii, with 15% padding. The floor of 0.08 gives 0.16 radii across, about
  // 1020 km.
  double hw = std::max(0.5 * (x1 - x0) * 1.15, 0.08), hh = std::max(0.5 * (y1 - y0) * 1.15, 0.08);
  hw = std::max(hw, hh * 1.2);  // never taller than wide by much: room for the labels
  // A flat path still gets a usable height: half sizes of 0.5 by 0.1 become 0.5 by 0.275.
  hh = std::max(hh, hw * 0.55);
  // The whole globe has radius 1, so 1.05 shows all of it with a small margin.
  hw = std::min(hw, 1.05), hh = std::min(hh, 1.05);
  const int W = opt.width;
  // Pixels per Earth radius, the same on both axes so that the globe stays round. A width of 1000
  // with hw 0.5 and hh 0.275 gives a scale of 1000 and a height of 550.
  const double scale = W / (2.0 * hw);
  const int H = static_cast<int>(std::lround(2.0 * hh * scale));
  const int top = 60, bottom = 80;
  auto px = [&](double x) { return (x - (cx - hw)) * scale; };
  // SVG's y grows downwards, so north is flipped to the top.
  auto py = [&](double y) { return top + ((cy + hh) - y) * scale; };
  // Reaches 10% past the view's half sizes, so that lines run over the edge and the clip path cuts
  // them there; an exact test would end them at the last point inside, short of the frame.
  auto inside = [&](double x, double y) {
    return x > cx - hw * 1.1 && x < cx + hw * 1.1 && y > cy - hh * 1.1 && y < cy + hh * 1.1;
  };

  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
       std::to_string(W) + "\" height=\"" + std::to_string(H + top + bottom) + "\" font-family=\"sans-serif\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += "<defs><clipPath id=\"view\"><rect x=\"0\" y=\"" + std::to_string(top) + "\" width=\"" + std::to_string(W) +
       "\" height=\"" + std::to_string(H) + "\"/></clipPath></defs>\n<g clip-path=\"url(#view)\">\n";
  s += "<rect x=\"0\" y=\"" + std::to_string(top) + "\" width=\"" + std::to_string(W) + "\" height=\"" +
       std::to_string(H) + "\" fill=\"#d8d8d8\"/>\n";
  s += "<circle cx=\"" + num(px(0)) + "\" cy=\"" + num(py(0)) + "\" r=\"" + num(scale) + "\" fill=\"#eaf3fb\"/>\n";

  // The night side at the midpoint's instant, in rows of cells.
  EarthFrame ef = earth_frame(pn.jd_tt, (pn.jd_tt - pn.jd_utc) * 86400.0);
  {
    const int cell = 4;
    std::string twilight, night;
    for (int r = 0; r < H; r += cell) {
      // Neighbouring cells of equal level in a row are merged into one rectangle, written when the
      // level changes; this keeps the file much smaller than one rectangle per cell.
      int run_start = -1, run_level = 0;
      auto flush = [&](int end) {
        if (run_level == 0) return;
        std::string& out = run_level == 1 ? twilight : night;
        out += "<rect x=\"" + std::to_string(run_start) + "\" y=\"" + std::to_string(top + r) + "\" width=\"" +
               std::to_string(end - run_start) + "\" height=\"" + std::to_string(cell) + "\"/>";
      };
      for (int c = 0; c <= W; c += cell) {
        int level = 0;
        double lat, lon;
        // The cell's centre is taken back through the inverse of px and py. Cells off the globe
        // keep level 0 and are not shaded.
        if (c < W && pr.inverse(cx - hw + (c + 0.5 * cell) / scale, cy + hh - (r + 0.5 * cell) / scale, lat, lon)) {
          GroundPoint g;
          g.lat_deg = lat, g.lon_deg = lon;
          double alt = altitude_deg(g, ef.sun_itrs);
          // A Sun at -15 degrees gives 2 (night), at -5 gives 1 (twilight), at 0 or above none.
          // The -12 here is fixed and does not follow opt.vis.
          level = alt < -12.0 ? 2 : alt < 0.0 ? 1 : 0;
        }
        if (level != run_level) {
          flush(c);
          run_start = c;
          run_level = level;
        }
      }
    }
    s += "<g fill=\"#203060\" fill-opacity=\"0.12\" stroke=\"none\">" + twilight + "</g>\n";
    s += "<g fill=\"#203060\" fill-opacity=\"0.25\" stroke=\"none\">" + night + "</g>\n";
  }

  // A polyline of (lat, lon) points, broken where they leave the visible hemisphere or the view.
  auto polyline = [&](const std::vector<LonLat>& pts, const std::string& style) {
    std::string out, cur;
    int n = 0;
    auto end = [&] {
      // A stretch of a single point has no line to draw and is dropped.
      if (n >= 2) out += "<polyline points=\"" + cur + "\" " + style + "/>";
      cur.clear();
      n = 0;
    };
    for (const auto& p : pts) {
      double x, y;
      if (!pr.forward(p.lat, p.lon, x, y) || !inside(x, y)) {
        end();
        continue;
      }
      if (n) cur += ' ';
      cur += num(px(x));
      cur += ',';
      cur += num(py(y));
      ++n;
    }
    // Writes the stretch still open when the points run out.
    end();
    return out;
  };

  // Graticule.
  double span = 2.0 * hw / kRadPerDeg;
  // The span is in degrees of arc near the centre: hw 0.08 gives about 9 degrees and a 2 degree
  // grid. Each step divides 90, so the equator is among the parallels.
  double g = span > 60 ? 15 : span > 30 ? 10 : span > 12 ? 5 : span > 6 ? 2 : 1;
  std::string grid;
  for (double lon = -180; lon < 180; lon += g) {
    std::vector<LonLat> m;
    // Meridians and parallels are curved in this projection, hence the half-degree sampling.
    for (double lat = -90; lat <= 90; lat += 0.5) m.push_back({lon, lat});
    grid += polyline(m, "");
  }
  // Starts and stops short of the poles, where a parallel shrinks to a point.
  for (double lat = -90 + g; lat < 90; lat += g) {
    std::vector<LonLat> m;
    for (double lon = -180; lon <= 180; lon += 0.5) m.push_back({lon, lat});
    grid += polyline(m, "");
  }
  s += "<g fill=\"none\" stroke=\"#9aa8b8\" stroke-width=\"0.6\">" + grid + "</g>\n";

  std::string shores;
  for (const auto& seg : coast) shores += polyline(seg, "");
  s += "<g fill=\"none\" stroke=\"#3a5a3a\" stroke-width=\"0.9\">" + shores + "</g>\n";

  // The path's lines.
  for (const auto& line : lp.path.lines) {
    std::string colour = line.kind == LineKind::centre ? "#d01010"
                         : (line.kind == LineKind::north || line.kind == LineKind::south) ? "#1030c0"
                                                                                           : "#707070";
    std::string dash = (line.kind == LineKind::sigma_north || line.kind == LineKind::sigma_south)
                           ? " stroke-dasharray=\"6,4\"" : "";
    for (const auto& piece : line.pieces) {
      std::vector<bool> ob;
      // ob[i] belongs to parts[i]. No cut at the antimeridian is needed, as the projection has no
      // seam there.
      auto parts = split_by_visibility(piece, opt.vis, ob);
      for (size_t i = 0; i < parts.size(); ++i) {
        std::vector<LonLat> ll;
        for (const auto& p : parts[i]) ll.push_back({p.lon_deg, p.lat_deg});
        s += polyline(ll, "fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" + (ob[i] ? "3" : "1.2") + "\"" + dash) + "\n";
      }
    }
  }

  // Time ticks on the centre line, labelled where there is room.
  double last_x = -1e9, last_y = -1e9;
  // compute_path puts the centre line first in lines.
  for (const auto& piece : lp.path.lines.front().pieces)
    for (size_t i = 0; i < piece.size(); ++i) {
      const PathPoint& p = piece[i];
      // Limb points fall at arbitrary instants, not on the time grid.
      if (p.limb) continue;
      // Seconds since noon UTC, where a Julian day begins; compute_path counts its steps from the
      // same noon.
      double sec = (p.jd_utc - std::floor(p.jd_utc)) * 86400.0;
      // The remainder is taken to the nearest multiple, so 119.99996 s passes for 60 s ticks. Only
      // existing points get ticks: a 7 s step with 60 s labels gives one every 420 s.
      if (std::fabs(std::remainder(sec, opt.label_s)) > 1e-3) continue;
      double x, y;
      if (!pr.forward(p.lat_deg, p.lon_deg, x, y) || !inside(x, y)) continue;
      double X = px(x), Y = py(y);
      s += "<circle cx=\"" + num(X) + "\" cy=\"" + num(Y) + "\" r=\"2.5\" fill=\"#d01010\"/>";
      // Measured from the last labelled tick, not the last tick; the far-off starting values let
      // the first one through.
      if (std::hypot(X - last_x, Y - last_y) > 70.0) {
        // Eight characters from position 11 turn "2025-04-08T00:42:10.0Z" into "00:42:10"; the
        // added 0.05 s goes with the tenths that are cut off.
        s += "<text x=\"" + num(X + 6) + "\" y=\"" + num(Y - 6) + "\" font-size=\"11\" fill=\"#600000\">" +
             iso_utc_tenth(p.jd_utc + 0.05 / 86400.0).substr(11, 8) + "</text>";
        last_x = X, last_y = Y;
      }
      s += "\n";
    }
  // Ends the clipped group; the text below lies outside the map area and would be cut away within
  // it.
  s += "</g>\n";

  // Title, legend and the planning numbers.
  char buf[512];
  // Cuts off the tenths and the Z without rounding, then puts a space in place of the T.
  std::string when = iso_utc_tenth(pn.jd_utc).substr(0, 19);
  when[10] = ' ';
  s += "<text x=\"10\" y=\"24\" font-size=\"17\" font-weight=\"bold\">" +
       xml_escape("Event " + std::to_string(lp.number) + ": " + lp.title) + "</text>\n";
  std::snprintf(buf, sizeof buf,
                "Midpoint %s UTC at %.2f%c %.2f%c: maximum duration %.1f s, ground speed %.2f km/s, star altitude "
                "%.0f\xC2\xB0, Sun %.0f\xC2\xB0",
                when.c_str(), std::fabs(pn.lat_deg),
                pn.lat_deg >= 0 ? 'N' : 'S', std::fabs(pn.lon_deg), pn.lon_deg >= 0 ? 'E' : 'W', pn.max_duration_s,
                pn.ground_speed_kms, pn.star_alt_deg, pn.sun_alt_deg);
  s += "<text x=\"10\" y=\"46\" font-size=\"13\">" + xml_escape(buf) + "</text>\n";
  int ly = top + H + 22;
  // dash goes straight after a closing quote, so it must be empty or begin with a space. text is
  // written unescaped and must hold no markup characters.
  auto key = [&](int x, const char* colour, const char* width, const char* dash, const char* text) {
    s += "<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(ly - 4) + "\" x2=\"" + std::to_string(x + 30) +
         "\" y2=\"" + std::to_string(ly - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"" + width + "\"" + dash +
         "/><text x=\"" + std::to_string(x + 36) + "\" y=\"" + std::to_string(ly) + "\" font-size=\"12\">" + text +
         "</text>\n";
  };
  key(10, "#d01010", "3", "", "centre line");
  key(140, "#1030c0", "3", "", "limits (asteroid's radius)");
  key(350, "#707070", "2", " stroke-dasharray=\"6,4\"", "one-sigma lines");
  std::snprintf(buf, sizeof buf, "thick: Sun below %.0f\xC2\xB0 and star above %.0f\xC2\xB0", opt.vis.max_sun_alt_deg,
                opt.vis.min_star_alt_deg);
  s += "<text x=\"520\" y=\"" + std::to_string(ly) + "\" font-size=\"12\">" + xml_escape(buf) + "</text>\n";
  std::snprintf(buf, sizeof buf,
                "Ticks every %.0f s (UTC). Shading: night and twilight at the midpoint's instant. Orthographic "
                "projection; graticule every %.0f\xC2\xB0; coastlines GSHHG.",
                opt.label_s, g);
  s += "<text x=\"10\" y=\"" + std::to_string(ly + 22) + "\" font-size=\"12\" fill=\"#404040\">" + xml_escape(buf) + "</text>\n";
  s += "</svg>\n";
  return s;
}
