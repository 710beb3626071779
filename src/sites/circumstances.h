// An event as one site sees it: the closest approach of the asteroid to the star seen from the site
// (light time counted from the site), its distance from the centre line, the probability of an
// occultation there, the duration, and the sky at that instant.
//
// Model: the shadow's model (shadow/path.h): geocentric astrometric places in the celestial frame,
// the Earth's orientation from ERFA (IAU 2006/2000A, polar motion neglected), the site on the WGS84
// ellipsoid at its altitude. The probability takes the across-track position of the shadow as a
// Gaussian of one-sigma s about the centre line: a site at d km from it (on the fundamental plane) is
// covered with probability Phi((d + R) / s) - Phi((d - R) / s), R the asteroid's radius; without an
// uncertainty it is 1 inside the limits and 0 outside. The Moon from ERFA's eraMoon98 (about 10
// arcseconds), seen from the site.
#pragma once
#include <cmath>

#include "shadow/path.h"
#include "sites/site.h"

// The event: the shadow's inputs (star, asteroid track, geocentric closest approach, radius, the
// combined across-track one-sigma in sigma_km, time offsets) and the numbers carried through.
struct SiteEventInput {
  ShadowEvent ev;
  double time_sigma_s = NAN;  // one-sigma of the time of the event
  double ast_vmag = NAN, mag_drop = NAN;
};

struct SiteCircumstances {
  bool valid = false;             // false: no closest approach found near the event
  double jd_tt = NAN, jd_utc = NAN;  // the site's closest approach
  double dist_km = NAN;           // on the fundamental plane, + north of the centre line
  double ground_dist_km = NAN;    // the same on the ground (to the nearest centre-line point), NaN when
                                  // the centre line does not reach the ground there
  bool inside = false;            // |dist_km| <= radius
  double prob = NAN;              // probability of an occultation at the site
  double duration_s = NAN;        // chord at the site's offset over the relative speed (0 outside)
  double time_sigma_s = NAN;
  double star_alt_deg = NAN, star_az_deg = NAN;  // geometric; azimuth from north through east
  double sun_alt_deg = NAN;
  double moon_alt_deg = NAN, moon_sep_deg = NAN, moon_illum = NAN;
  double ast_vmag = NAN, mag_drop = NAN;
  double speed_kms = NAN;         // the shadow's speed relative to the site, on the fundamental plane
};

// Probability of an occultation at distance d from the centre line (km), radius r, one-sigma s (km;
// 0 or NaN: none, then 1 inside and 0 outside).
double occultation_probability(double d_km, double r_km, double s_km);

// The site's circumstances of the event. The closest approach is looked for within max_span_s
// seconds of the geocentric one.
SiteCircumstances site_circumstances(const SiteEventInput& in, const Site& site, double max_span_s = 3600.0);

// The star's unit vector from the asteroid's direction `ast` (any length), the separation (radians)
// and the position angle of the asteroid seen from the star (radians, north through east).
Vec3 star_from_offset(const Vec3& ast, double sep_rad, double pa_rad);
