// The asteroid's size and the orbit sidecar made from its elements.
#pragma once
#include "formats/orbitsidecar.h"
#include "orbit/orbit.h"

// The albedo assumed when a list gives none (a middle value of the main belt's asteroids).
inline constexpr double kDefaultAlbedo = 0.15;

// Diameter in km of an asteroid of absolute magnitude h and geometric albedo p:
// D = 1329 km / sqrt(p) x 10^(-h/5). NaN unless p lies in (0, 2] and h is finite.
double diameter_from_h(double h, double albedo);

// The sidecar of an ephemeris made from el: the diameter from the list when it gives one, else
// estimated from H with the list's albedo or default_albedo (marked assumed), else none; a
// diameter_override of 0 or more (mkephem's --diameter) replaces it (source "given", or "none"
// for 0). An estimate above 10000 km (an H far below any asteroid's) is left out as none.
OrbitSidecar make_orbit_sidecar(const Elements& el, double default_albedo = kDefaultAlbedo, double diameter_override = -1.0);
