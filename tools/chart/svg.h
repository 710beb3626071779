// Writing the chart: SVG elements, the texts of numbers, dates and times, the legend, scale bar
// and compass, and the output file (SVG, or PNG through rsvg-convert).
#pragma once
#include <sstream>
#include <string>

#include "shared/markup.h"

namespace chart {

// A number with the decimals given.
std::string num(double v, int decimals = 1);
// Arcseconds with the double-prime sign.
std::string arcsec_text(double v);

// A nice length for a scale bar of about `target` units: 1, 2, 5 times a power of ten, or a
// multiple of 15 or 30 for minutes.
double nice_length(double target);

// A calendar date (and time to the minute) of a Julian date.
std::string date_text(double jd, bool with_year, bool with_time);
// hh:mm or hh:mm:ss of a Julian date.
std::string time_text(double jd, bool seconds);

// Dot radius (pixels) of a star of magnitude mag, faint limit maglim; scale for the chart kind.
double dot_radius(double mag, double maglim, double scale);

class Svg {
 public:
  Svg(double w, double h) : w_(w), h_(h) {}
  void set_height(double h) { h_ = h; }
  std::ostringstream& raw() { return s_; }
  void text(double x, double y, const std::string& t, double size, const std::string& extra = "") {
    s_ << "<text x=\"" << num(x) << "\" y=\"" << num(y) << "\" font-size=\"" << num(size) << "\"" << extra << ">"
       << xml_escape(t) << "</text>\n";
  }
  void line(double x0, double y0, double x1, double y1, const std::string& style) {
    s_ << "<line x1=\"" << num(x0) << "\" y1=\"" << num(y0) << "\" x2=\"" << num(x1) << "\" y2=\"" << num(y1)
       << "\" " << style << "/>\n";
  }
  void circle(double x, double y, double r, const std::string& style) {
    s_ << "<circle cx=\"" << num(x, 2) << "\" cy=\"" << num(y, 2) << "\" r=\"" << num(r, 2) << "\" " << style
       << "/>\n";
  }
  std::string finish() {
    std::ostringstream head;
    head << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(w_, 0) << "\" height=\"" << num(h_, 0)
         << "\" viewBox=\"0 0 " << num(w_, 0) << " " << num(h_, 0) << "\" font-family=\"DejaVu Sans, sans-serif\">\n"
         << "<rect x=\"0\" y=\"0\" width=\"" << num(w_, 0) << "\" height=\"" << num(h_, 0) << "\" fill=\"white\"/>\n";
    return head.str() + s_.str() + "</svg>\n";
  }
  double width() const { return w_; }
  double height() const { return h_; }

 private:
  double w_, h_;
  std::ostringstream s_;
};

// Maps standard coordinates (radians) to pixels: x = ox + tse * scale, y = oy - eta * scale.
struct Frame {
  double ox, oy, scale;
  double px(double tse) const { return ox + tse * scale; }
  double py(double eta) const { return oy - eta * scale; }
};

// North arrow and east arrow (east points LEFT) with their letters, at (x, y).
void compass(Svg& svg, double x, double y);
// Scale bar of `length_px` pixels labelled `label`, starting at (x, y).
void scale_bar(Svg& svg, double x, double y, double length_px, const std::string& label);
// Legend of dot sizes at (x, y), for the magnitudes up to maglim.
void magnitude_legend(Svg& svg, double x, double y, double maglim, double dot_scale);

// Writes the chart to path through a temporary name beside it, renamed when complete: the SVG
// text itself, or, when path ends in .png (any case), a PNG rendered by rsvg-convert.
void write_chart(const std::string& path, const std::string& svg);

}  // namespace chart
