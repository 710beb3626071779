// Position angle.
#pragma once
#include <cstdint>

// Position angle of point 2 seen from point 1, degrees from 0 up to 360: 0 toward increasing second
// coordinate, 90 toward increasing first coordinate. Identical points give 0. The points are in
// a plane (standard coordinates).
void pang(double& pa, double a1, double d1, double a2, double d2);
