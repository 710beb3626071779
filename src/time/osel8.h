// Osculating elliptic elements of a heliocentric state vector.
#pragma once

// Angle atan2(s, c) in radians brought into [0, 2 pi).
double sca8e(double s, double c);

// Elements referred to the ecliptic of epoch t from an equatorial state vector.
//   r: position, AU; v: velocity, AU/day (equatorial frame of the planetary ephemeris)
//   t: epoch of the ecliptic, Julian centuries from J2000.0; gk: sqrt(GM), AU^(3/2)/day
//   am, ap, an: mean anomaly, argument of perihelion, node, degrees in [0, 360)
//   ai: inclination, degrees 0-180; ae: eccentricity; aphi: arcsine of ae, degrees
//   aa: semi-major axis, AU (negative for a hyperbola); ar: mean motion, degrees/day
// For ae >= 1: aphi = 90 and the four angles 0.
void osel8(const double r[3], const double v[3], double t, double gk, double& am, double& ap,
           double& an, double& ai, double& ae, double& aphi, double& aa, double& ar);
