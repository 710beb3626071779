// Writing the chart.
#include "chart/svg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chart/labels.h"
#include "common/png.h"
#include "shared/failure.h"
#include "shared/params.h"
#include "time/calendar.h"

namespace chart {

std::string num(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// A nice length for a scale bar of about `target` units: 1, 2, 5 times a power of ten, or a
// multiple of 15 or 30 for minutes.
double nice_length(double target) {
  const double steps[] = {1, 2, 5, 10, 15, 20, 30, 60, 120, 180, 300, 600, 1200, 1800, 3600};
  double best = steps[0];
  double p = 1.0;
  while (target / p >= 3600) p *= 10;
  while (target / p < 1 && p > 1e-6) p /= 10;
  for (double s : steps)
    if (s * p <= target) best = s * p;
  return best;
}

std::string date_text(double jd, bool with_year, bool with_time) {
  int32_t y, m, d, h, mi;
  double s;
  calen(jd + 0.5 / 1440.0, y, m, d, h, mi, s);  // rounded to the minute
  char b[64];
  const char* mon = month_name(m) + 1;
  if (with_year && with_time) std::snprintf(b, sizeof b, "%d %s %d %02d:%02d", y, mon, d, h, mi);
  else if (with_year) std::snprintf(b, sizeof b, "%d %s %d", y, mon, d);
  else if (with_time) std::snprintf(b, sizeof b, "%s %d %02d:%02d", mon, d, h, mi);
  else std::snprintf(b, sizeof b, "%s %d", mon, d);
  return b;
}

std::string time_text(double jd, bool seconds) {
  int32_t y, m, d, h, mi;
  double s;
  calen(jd + (seconds ? 0.5 / 86400.0 : 0.5 / 1440.0), y, m, d, h, mi, s);
  char b[32];
  if (seconds) std::snprintf(b, sizeof b, "%02d:%02d:%02d", h, mi, static_cast<int>(s));
  else std::snprintf(b, sizeof b, "%02d:%02d", h, mi);
  return b;
}

// Dot radius (pixels) of a star of magnitude mag, faint limit maglim; scale for the chart kind.
double dot_radius(double mag, double maglim, double scale) {
  double r = (0.55 + 0.42 * (maglim - mag)) * scale;
  return std::clamp(r, 0.45 * scale, 7.0 * scale);
}

namespace {

// Writes text to path through a temporary name in the same directory, renamed when complete.
void write_atomically(const std::string& path, const std::string& text) {
  std::string tmpl = path + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) file_error(path, std::string("cannot create a temporary file beside it: ") + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(name.data());
      file_error(path, std::string("write failed: ") + std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  fchmod(fd, 0644);
  if (::close(fd) != 0 || std::rename(name.data(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(name.data());
    file_error(path, std::string("cannot write: ") + std::strerror(e));
  }
}

}  // namespace

void write_chart(const std::string& path, const std::string& svg) {
  if (!png_name(path)) {
    write_atomically(path, svg);
    return;
  }
  // the SVG and the PNG both under temporary names beside the final one
  std::string svg_tmp = path + ".tmp-svg-" + std::to_string(::getpid());
  std::string png_tmp = path + ".tmp-png-" + std::to_string(::getpid());
  struct Cleanup {
    std::string a, b;
    ~Cleanup() {
      ::unlink(a.c_str());
      ::unlink(b.c_str());
    }
  } cleanup{svg_tmp, png_tmp};
  write_atomically(svg_tmp, svg);
  svg_to_png(svg_tmp, png_tmp, path);
  if (std::rename(png_tmp.c_str(), path.c_str()) != 0)
    file_error(path, std::string("cannot write: ") + std::strerror(errno));
}

// North arrow and east arrow (east points LEFT) with their letters, at (x, y).
void compass(Svg& svg, double x, double y) {
  const std::string st = "stroke=\"#333\" stroke-width=\"1.5\"";
  svg.line(x, y, x, y - 36, st);
  svg.line(x, y, x - 36, y, st);
  svg.raw() << "<path d=\"M " << num(x) << " " << num(y - 42) << " l -5 9 l 10 0 z\" fill=\"#333\"/>\n";
  svg.raw() << "<path d=\"M " << num(x - 42) << " " << num(y) << " l 9 -5 l 0 10 z\" fill=\"#333\"/>\n";
  svg.text(x - 5, y - 46, "N", 14, " font-weight=\"bold\" fill=\"#333\"");
  svg.text(x - 60, y + 5, "E", 14, " font-weight=\"bold\" fill=\"#333\"");
}

// Scale bar of `length_px` pixels labelled `label`, starting at (x, y).
void scale_bar(Svg& svg, double x, double y, double length_px, const std::string& label) {
  const std::string st = "stroke=\"black\" stroke-width=\"2\"";
  svg.line(x, y, x + length_px, y, st);
  svg.line(x, y - 5, x, y + 5, st);
  svg.line(x + length_px, y - 5, x + length_px, y + 5, st);
  svg.text(x + length_px / 2 - text_width(label, 13) / 2, y - 9, label, 13);
}

// Legend of dot sizes at (x, y), for the magnitudes up to maglim.
void magnitude_legend(Svg& svg, double x, double y, double maglim, double dot_scale) {
  svg.text(x, y + 4, "G mag:", 12);
  double cx = x + 50;
  for (double m = std::floor(maglim) - 6; m <= maglim + 1e-9; m += 2) {
    double r = dot_radius(m, maglim, dot_scale);
    svg.circle(cx + r, y, r, "fill=\"black\"");
    std::string t = num(m, 0);
    svg.text(cx + 2 * r + 4, y + 4, t, 12);
    cx += 2 * r + 10 + text_width(t, 12) + 8;
  }
}

std::string arcsec_text(double v) { return num(v, v < 9.95 ? 2 : 1) + "\u2033"; }

}  // namespace chart
