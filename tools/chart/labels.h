// Placing the chart's text labels so that they overlap neither each other nor what is drawn.
#pragma once
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace chart {

struct Box {
  double x0, y0, x1, y1;
  bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Approximate extent of a text in DejaVu Sans: width per character relative to the font size.
double text_width(const std::string& s, double size);

// Places text labels next to anchor points so that they overlap neither each other nor the
// obstacles (track, ticks, stars of interest), trying ever larger offsets around the anchor.
class LabelPlacer {
 public:
  explicit LabelPlacer(Box area) : area_(area) {}
  void block(const Box& b) { boxes_.push_back(b); }
  void block_point(double x, double y, double r) { points_.push_back({x - r, y - r, x + r, y + r}); }

  // Position (x of the text start, y of the baseline) for a text of the size given next to
  // (ax, ay), preferring the direction (dx, dy) (a unit vector). Returns false when no free place
  // was found (the label then goes at the first candidate).
  bool place(double ax, double ay, double dx, double dy, const std::string& text, double size, double& tx,
             double& ty) {
    const double w = text_width(text, size), h = size * 1.15;
    const double dists[] = {12, 20, 30, 42, 56, 72, 90, 110, 135, 165, 200, 240};
    const double base = std::atan2(dy, dx);
    const double turns[] = {0, 3.14159265, 0.5, -0.5, 2.64, -2.64, 1.0, -1.0, 2.14, -2.14, 1.5708, -1.5708};
    bool first = true;
    double fx = 0, fy = 0;
    for (double d : dists) {
      for (double t : turns) {
        double cx = ax + d * std::cos(base + t), cy = ay + d * std::sin(base + t);
        // the label's box is anchored at its side nearest to the anchor point
        double x0 = cx - w * 0.5 * (1.0 - std::clamp((cx - ax) / (d * 0.7), -1.0, 1.0));
        double y0 = cy - h * 0.5 * (1.0 - std::clamp((cy - ay) / (d * 0.7), -1.0, 1.0));
        Box b{x0 - 2, y0 - 1, x0 + w + 2, y0 + h + 1};
        if (first) {
          fx = x0;
          fy = y0;
          first = false;
        }
        if (b.x0 < area_.x0 || b.x1 > area_.x1 || b.y0 < area_.y0 || b.y1 > area_.y1) continue;
        // A candidate is dropped at its first overlap: most are, and the lists hold every label
        // placed and every point of the track.
        auto hits = [&b](const Box& o) { return b.overlaps(o); };
        if (std::any_of(boxes_.begin(), boxes_.end(), hits) || std::any_of(points_.begin(), points_.end(), hits))
          continue;
        boxes_.push_back(b);
        tx = x0;
        ty = y0 + size * 0.9;
        return true;
      }
    }
    tx = fx;
    ty = fy + size * 0.9;
    boxes_.push_back({fx, fy, fx + w, fy + h});
    return false;
  }

 private:
  Box area_;
  std::vector<Box> boxes_;
  std::vector<Box> points_;
};

}  // namespace chart
