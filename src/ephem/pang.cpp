// Position angle of one point seen from another, in the plane.
#include "ephem/pang.h"

#include <cmath>

#include "geometry/units.h"

void pang(double& pa, double a1, double d1, double a2, double d2) {
  const double x = a2 - a1;
  const double y = d2 - d1;
  if (x == 0.0 && y == 0.0) {
    pa = 0.0;
    return;
  }
  pa = std::atan2(x, y) / geometry::kRadPerDeg;
  if (pa < 0.0) pa = pa + 360.0;
}
