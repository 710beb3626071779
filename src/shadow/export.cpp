/*
 * Turns shadow paths into CSV, KML and GeoJSON text, returned as strings for the caller to write.
 * The CSV lists the points as they are stored. The two map formats first send each line through
 * map_pieces, which cuts it at the 180 degree meridian, and then through split_by_visibility,
 * which breaks each piece where the observable answer changes. KML and GeoJSON are built from a
 * head, one part per path and a tail, which must be joined in that order; path_kml and
 * path_geojson do this for a whole list.
 */
#include "shadow/export.h"

#include <erfa.h>

#include <cmath>
#include <cstdio>

#include "geometry/units.h"
#include "shared/markup.h"
#include "shared/textsafe.h"

using geometry::kRadPerDeg;

namespace {

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// A number for JSON: JSON has no infinity or NaN, so a value that is not finite is written as null.
std::string json_number(const char* f, double v) { return std::isfinite(v) ? fmt(f, v) : "null"; }

// Interpolates times and altitudes at the fraction f of the way from a to b. Everything else is
// copied from a, latitude and longitude included, so split_for_map must set the position of the
// new point itself.
PathPoint between(const PathPoint& a, const PathPoint& b, double f) {
  PathPoint p = a;
  p.jd_tt = a.jd_tt + f * (b.jd_tt - a.jd_tt);
  p.jd_utc = a.jd_utc + f * (b.jd_utc - a.jd_utc);
  p.sun_alt_deg = a.sun_alt_deg + f * (b.sun_alt_deg - a.sun_alt_deg);
  p.star_alt_deg = a.star_alt_deg + f * (b.star_alt_deg - a.star_alt_deg);
  p.limb = false;
  return p;
}

// The axes point to longitude 0, longitude 90 east and the north pole, so the sign of v[1] tells
// the eastern half of the globe from the western.
void unit_of(const PathPoint& p, double v[3]) {
  double la = p.lat_deg * kRadPerDeg, lo = p.lon_deg * kRadPerDeg;
  v[0] = std::cos(la) * std::cos(lo);
  v[1] = std::cos(la) * std::sin(lo);
  v[2] = std::sin(la);
}

// The pieces of every stretch of a line, cut for the map.
std::vector<std::vector<PathPoint>> map_pieces(const PathLine& line) {
  std::vector<std::vector<PathPoint>> out;
  // A part of a single point is dropped because a line needs at least two.
  for (const auto& piece : line.pieces)
    for (auto& part : split_for_map(piece))
      if (part.size() >= 2) out.push_back(std::move(part));
  return out;
}

std::string hms(double jd_utc) {
  // iso_utc_tenth gives tenths and the substr cuts them off. Adding half a tenth first keeps a
  // time a hair below a whole second from showing the second before. Character 11 is the first
  // after the 'T'.
  std::string s = iso_utc_tenth(jd_utc + 0.05 / 86400.0);
  return s.substr(11, 8);
}

}  // namespace

// Neighbouring points are compared as vectors rather than by longitude, so a step from 179 to -179
// is seen as the short way round. Each cut adds an end point to the current piece and a matching
// start point to the next, so both reach the edge of the map.
std::vector<std::vector<PathPoint>> split_for_map(const std::vector<PathPoint>& pts) {
  std::vector<std::vector<PathPoint>> out;
  std::vector<PathPoint> cur;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i > 0) {
      const PathPoint& a = pts[i - 1];
      const PathPoint& b = pts[i];
      double va[3], vb[3];
      unit_of(a, va);
      unit_of(b, vb);
      // The chord between the points crosses the plane of the 0/180 meridians where y = 0.
      if ((va[1] < 0.0) != (vb[1] < 0.0) && va[1] != vb[1]) {
        // The signs of the two y values differ, so the divisor is not zero and f lies between 0
        // and 1. At the equator from 179 to -179 the y values are equal and opposite, which gives
        // f = 0.5.
        double f = va[1] / (va[1] - vb[1]);
        double c[3] = {va[0] + f * (vb[0] - va[0]), 0.0, va[2] + f * (vb[2] - va[2])};
        double r = std::sqrt(c[0] * c[0] + c[2] * c[2]);
        // The chord passes inside the sphere, so c is shorter than a unit vector, but atan2 uses
        // only the ratio and needs no scaling.
        double lat = std::atan2(c[2], std::fabs(c[0])) / kRadPerDeg;
        // This means within about 0.06 degrees of a pole. It is tested before the sign of c[0],
        // which says little about the meridian so close to the axis. A crossing with c[0] clearly
        // positive is at longitude 0 and needs no cut.
        if (std::fabs(c[0]) < 1e-3 * r) {
          // Over a pole: the line goes up one meridian and down the other.
          double pole = c[2] > 0.0 ? 90.0 : -90.0;
          PathPoint e1 = between(a, b, f), e2 = e1;
          e1.lat_deg = pole, e1.lon_deg = a.lon_deg;
          e2.lat_deg = pole, e2.lon_deg = b.lon_deg;
          cur.push_back(e1);
          out.push_back(std::move(cur));
          cur = {e2};
        } else if (c[0] < 0.0) {
          PathPoint e1 = between(a, b, f), e2 = e1;
          e1.lat_deg = e2.lat_deg = lat;
          // The first cut point takes the edge on a's side and the second the opposite edge: going
          // from 179 to -179, the old piece ends at 180 and the new one starts at -180.
          e1.lon_deg = va[1] >= 0.0 ? 180.0 : -180.0;
          e2.lon_deg = -e1.lon_deg;
          cur.push_back(e1);
          out.push_back(std::move(cur));
          cur = {e2};
        }
      }
    }
    cur.push_back(pts[i]);
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The entries of observable match the returned parts one to one, and neighbouring parts have
// opposite values. With A and B observable and C and D not, the parts are A B (true) and B C D
// (false).
std::vector<std::vector<PathPoint>> split_by_visibility(const std::vector<PathPoint>& pts, const Visibility& vis,
                                                        std::vector<bool>& observable) {
  std::vector<std::vector<PathPoint>> out;
  observable.clear();
  for (size_t i = 0; i < pts.size(); ++i) {
    bool ob = vis.observable(pts[i]);
    if (out.empty() || ob != observable.back()) {
      out.emplace_back();
      observable.push_back(ob);
      // Repeating the previous point joins the parts without a gap, and the step where the answer
      // changes belongs to the later part. Only the first part can hold a single point, which is
      // why the callers check the size.
      if (i > 0) out.back().push_back(pts[i - 1]);
    }
    out.back().push_back(pts[i]);
  }
  return out;
}

std::string iso_utc_tenth(double jd_utc) {
  int iy, im, id, f[4];
  // The scale name "TT" keeps ERFA from applying leap seconds, so the day fraction is read as a
  // plain day of 86400 s. ERFA also does the rounding to tenths, carrying 59.96 s into the next
  // minute. Any nonzero status gives "?".
  if (eraD2dtf("TT", 1, std::floor(jd_utc), jd_utc - std::floor(jd_utc), &iy, &im, &id, f) != 0) return "?";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%01dZ", iy, im, id, f[0], f[1], f[2], f[3]);
  return buf;
}

// Writes one row per stored point, without the cuts made for the maps, and nothing marks where one
// piece ends and the next begins. With header false the rows can be appended to earlier output.
std::string path_csv(const std::vector<LabelledPath>& paths, bool header) {
  std::string out;
  if (header) out += "event,line,utc,jd_tt,lat_deg,lon_deg,sun_alt_deg,star_alt_deg\n";
  for (const auto& lp : paths)
    for (const auto& line : lp.path.lines)
      for (const auto& piece : line.pieces)
        for (const auto& p : piece) {
          // Eight decimals of a day are just under a millisecond, finer than the tenth of a second
          // in the utc column.
          out += std::to_string(lp.number) + "," + line_name(line.kind) + "," + iso_utc_tenth(p.jd_utc) + "," +
                 fmt("%.8f", p.jd_tt) + "," + fmt("%.5f", p.lat_deg) + "," + fmt("%.5f", p.lon_deg) + "," +
                 fmt("%.2f", p.sun_alt_deg) + "," + fmt("%.2f", p.star_alt_deg) + "\n";
        }
  return out;
}

std::string path_kml_head() {
  std::string k;
  k += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n";
  k += "<name>Shadow paths</name>\n";
  // KML colours are written alpha, blue, green, red, so ff0000ff is opaque red and ffff0000 opaque
  // blue. path_kml_folder builds these ids from its base name, with "_observable" added for the
  // wider style, so a renamed id must change in both places.
  auto style = [&](const char* id, const char* color, int width) {
    k += std::string("<Style id=\"") + id + "\"><LineStyle><color>" + color + "</color><width>" +
         std::to_string(width) + "</width></LineStyle></Style>\n";
  };
  style("centre", "ff0000ff", 1);
  style("centre_observable", "ff0000ff", 4);
  style("limit", "ffff0000", 1);
  style("limit_observable", "ffff0000", 3);
  style("sigma", "ff888888", 1);
  style("sigma_observable", "ff888888", 2);
  k += "<Style id=\"time\"><IconStyle><scale>0.4</scale></IconStyle><LabelStyle><scale>0.7</scale></LabelStyle>"
       "</Style>\n";
  return k;
}

std::string path_kml_folder(const LabelledPath& lp, const Visibility& vis, double label_s) {
  std::string k;
  {
    k += "<Folder>\n<name>" + xml_escape("Event " + std::to_string(lp.number) + ": " + lp.title) + "</name>\n";
    const PlanningNumbers& pn = lp.path.planning;
    std::string desc = "Closest approach of the shadow axis to the Earth's centre: " + fmt("%.0f", lp.path.ca_km) + " km.";
    if (pn.valid)
      desc += " At the centre line's midpoint (" + iso_utc_tenth(pn.jd_utc) + ", latitude " + fmt("%.3f", pn.lat_deg) +
              ", longitude " + fmt("%.3f", pn.lon_deg) + "): maximum duration " + fmt("%.1f", pn.max_duration_s) +
              " s, ground speed " + fmt("%.2f", pn.ground_speed_kms) + " km/s, star altitude " +
              fmt("%.1f", pn.star_alt_deg) + " deg, Sun altitude " + fmt("%.1f", pn.sun_alt_deg) + " deg.";
    k += "<description>" + xml_escape(desc) + "</description>\n";
    for (const auto& line : lp.path.lines) {
      std::string base = line.kind == LineKind::centre ? "centre"
                         : (line.kind == LineKind::north || line.kind == LineKind::south) ? "limit"
                                                                                           : "sigma";
      // A line with nothing left to draw gets no placemark at all.
      auto pieces = map_pieces(line);
      if (pieces.empty()) continue;
      std::string all, obs;
      for (const auto& piece : pieces) {
        auto coords = [](const std::vector<PathPoint>& pts) {
          std::string s = "<LineString><tessellate>1</tessellate><coordinates>";
          for (const auto& p : pts) s += fmt("%.6f", p.lon_deg) + "," + fmt("%.6f", p.lat_deg) + ",0 ";
          // The loop leaves a blank after the last point. It is overwritten with the '<' of the
          // closing tag, whose remainder is added next. This needs at least one point, and both
          // callers pass two or more.
          s.back() = '<';
          return s + "/coordinates></LineString>";
        };
        // The whole piece goes into the thin line, and its observable parts go again into obs,
        // drawn in the wider style along the same course.
        all += coords(piece);
        std::vector<bool> ob;
        auto parts = split_by_visibility(piece, vis, ob);
        for (size_t i = 0; i < parts.size(); ++i)
          if (ob[i] && parts[i].size() >= 2) obs += coords(parts[i]);
      }
      k += std::string("<Placemark><name>") + line_name(line.kind) + "</name><styleUrl>#" + base +
           "</styleUrl><MultiGeometry>" + all + "</MultiGeometry></Placemark>\n";
      if (!obs.empty())
        k += std::string("<Placemark><name>") + line_name(line.kind) + ", observable</name><styleUrl>#" + base +
             "_observable</styleUrl><MultiGeometry>" + obs + "</MultiGeometry></Placemark>\n";
    }
    // Time labels on the centre line at whole multiples of label_s.
    std::string labels;
    // The first line of the path is taken as the centre line, so the path must have at least one.
    // The stored pieces are used rather than the map pieces, so points added by the cuts get no
    // label.
    for (const auto& piece : lp.path.lines.front().pieces)
      for (const auto& p : piece) {
        if (p.limb) continue;
        // A Julian day begins at noon, so s counts from 12:00. That is no different from counting
        // from midnight as long as label_s divides 43200, as 60 or 600 do.
        double s = (p.jd_utc - std::floor(p.jd_utc)) * 86400.0;
        // remainder measures the signed distance to the nearest multiple, so 599.9996 s is
        // accepted for a spacing of 600 just as 600.0004 s is. The millisecond of tolerance covers
        // the rounding of a present-day Julian date held in a double, about 0.00004 s.
        if (std::fabs(std::remainder(s, label_s)) > 1e-3) continue;
        labels += "<Placemark><name>" + hms(p.jd_utc) + "</name><styleUrl>#time</styleUrl><Point><coordinates>" +
                  fmt("%.6f", p.lon_deg) + "," + fmt("%.6f", p.lat_deg) + ",0</coordinates></Point></Placemark>\n";
      }
    if (!labels.empty()) k += "<Folder>\n<name>times (UTC)</name>\n" + labels + "</Folder>\n";
    k += "</Folder>\n";
  }
  return k;
}

std::string path_kml_tail() { return "</Document>\n</kml>\n"; }

std::string path_kml(const std::vector<LabelledPath>& paths, const Visibility& vis, double label_s) {
  std::string k = path_kml_head();
  for (const auto& lp : paths) k += path_kml_folder(lp, vis, label_s);
  return k + path_kml_tail();
}

std::string path_geojson_head() { return "{\"type\":\"FeatureCollection\",\"features\":["; }

// The caller owns first, sets it to true before the first path and passes the same variable for
// each one. It decides whether a comma goes before a feature, so commas come out right across
// calls, even when a path adds no feature.
std::string path_geojson_features(const LabelledPath& lp, const Visibility& vis, bool& first) {
  std::string g;
  auto feature = [&](const std::string& geometry, const std::string& props) {
    g += first ? "\n" : ",\n";
    first = false;
    g += "{\"type\":\"Feature\",\"geometry\":" + geometry + ",\"properties\":{" + props + "}}";
  };
  for (const auto& line : lp.path.lines)
    for (const auto& piece : map_pieces(line)) {
      std::vector<bool> ob;
      auto parts = split_by_visibility(piece, vis, ob);
      for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].size() < 2) continue;
        // GeoJSON wants longitude before latitude.
        std::string geom = "{\"type\":\"LineString\",\"coordinates\":[";
        for (size_t j = 0; j < parts[i].size(); ++j)
          geom += (j ? ",[" : "[") + json_number("%.6f", parts[i][j].lon_deg) + "," +
                  json_number("%.6f", parts[i][j].lat_deg) + "]";
        geom += "]}";
        // Parts of one piece share their boundary point, so the end_utc of one equals the
        // start_utc of the next.
        feature(geom, "\"event\":" + std::to_string(lp.number) + ",\"line\":\"" + line_name(line.kind) +
                          "\",\"observable\":" + (ob[i] ? "true" : "false") + ",\"start_utc\":\"" +
                          iso_utc_tenth(parts[i].front().jd_utc) + "\",\"end_utc\":\"" +
                          iso_utc_tenth(parts[i].back().jd_utc) + "\"");
      }
    }
  const PlanningNumbers& pn = lp.path.planning;
  // The midpoint feature is left out when the planning numbers are not valid. Its title goes in
  // without added quotes because json_string supplies them.
  if (pn.valid)
    feature("{\"type\":\"Point\",\"coordinates\":[" + json_number("%.6f", pn.lon_deg) + "," +
                json_number("%.6f", pn.lat_deg) + "]}",
            "\"event\":" + std::to_string(lp.number) + ",\"line\":\"midpoint\",\"title\":" +
                json_string(lp.title) + ",\"utc\":\"" + iso_utc_tenth(pn.jd_utc) + "\",\"max_duration_s\":" +
                json_number("%.2f", pn.max_duration_s) + ",\"ground_speed_kms\":" +
                json_number("%.3f", pn.ground_speed_kms) + ",\"star_alt_deg\":" +
                json_number("%.2f", pn.star_alt_deg) + ",\"sun_alt_deg\":" + json_number("%.2f", pn.sun_alt_deg));
  return g;
}

std::string path_geojson_tail() { return "\n]}\n"; }

// An empty list still gives a complete collection with an empty features array.
std::string path_geojson(const std::vector<LabelledPath>& paths, const Visibility& vis) {
  std::string g = path_geojson_head();
  bool first = true;
  for (const auto& lp : paths) g += path_geojson_features(lp, vis, first);
  return g + path_geojson_tail();
}
