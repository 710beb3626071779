// The uncertainty of an asteroid's place on the sky at given instants, from the covariance of its
// orbit at the orbit's epoch.
//
// The covariance of equinoctial elements is turned into one of the heliocentric equatorial state
// through the Jacobian of the elements-to-state map (central differences of the closed-form map).
// It is carried to the instants by central differences of the integration itself: the state is
// moved by plus and minus one standard deviation along each of the six principal axes of the
// covariance (its eigenvectors scaled by the square roots of its eigenvalues), the thirteen states
// (the nominal one besides) are integrated with the model that makes the ephemeris, and the
// geocentric astrometric places of each at each instant are differenced. Differences of plus and
// minus one sigma leave out every even-order term of the map exactly, and are far above the
// integrator's tolerance, where infinitesimal steps would be lost in it. The result is the 2x2
// covariance of the place on the tangent plane, split along and across the asteroid's apparent
// motion.
#pragma once
#include <array>
#include <cmath>
#include <functional>
#include <vector>

using State6 = std::array<double, 6>;
using Mat6 = std::array<std::array<double, 6>, 6>;
using Dir3 = std::array<double, 3>;

// Equinoctial elements, ecliptic and equinox J2000: a (AU), h = e sin(varpi), k = e cos(varpi),
// p = tan(i/2) sin(node), q = tan(i/2) cos(node), lambda = mean longitude (degrees).
struct Equinoctial {
  double a = 0, h = 0, k = 0, p = 0, q = 0, lambda_deg = 0;
};

// Heliocentric position (AU) and velocity (AU/day) for the Sun's GM gms (AU^3/day^2), rotated from
// the ecliptic to the equator of J2000 (obliquity 84381.448 arcseconds), as the orbit code's states.
// The orbit must be elliptic: a > 0 and h^2 + k^2 < 1 (std::invalid_argument otherwise).
State6 equinoctial_state(const Equinoctial& el, double gms);

// d(state)/d(elements): row i the state component, column j the element in the order a, h, k, p,
// q, lambda (lambda per degree).
Mat6 equinoctial_jacobian(const Equinoctial& el, double gms);

// The full 6x6 matrix of an upper triangle given row by row (21 numbers: c11 c12 ... c16 c22 ...).
Mat6 symmetric_from_upper(const std::array<double, 21>& upper);

// The covariance of the state (equatorial, AU and AU/day) from that of the elements (units of the
// elements, lambda in degrees): J C J^T.
Mat6 state_covariance(const Equinoctial& el, const Mat6& element_cov, double gms);

// Eigen-decomposition of a symmetric matrix (Jacobi rotations): values[j] and the unit vector in
// column j of vectors.
void symmetric_eigen(const Mat6& m, std::array<double, 6>& values, Mat6& vectors);

// What the propagation needs of a model: carry a state (in the model's frame) from t1 to t2, and
// the geocentric astrometric direction (ICRF, any length) of a state at t. Times are Julian dates.
struct SkyModel {
  std::function<void(State6& x, double t1, double t2)> propagate;
  std::function<Dir3(const State6& x, double t)> place;
};

// The covariance of a place on the tangent plane (radians^2) along the east and north of the
// nominal place, and that place.
struct SkyCovariance {
  double ee = 0, en = 0, nn = 0;
  Dir3 place{};  // unit vector
};

// The sky covariance at each instant (any order, either side of the epoch) of the orbit whose
// model state at epoch is x0 with state covariance cov (the model's frame: a state of the model
// moved by a state difference). A covariance with a negative eigenvalue beyond rounding is a
// std::invalid_argument.
std::vector<SkyCovariance> propagate_sky_covariance(const SkyModel& model, const State6& x0, const Mat6& cov,
                                                    double epoch, const std::vector<double>& times);

// One-sigma of the place along and across the apparent motion.
struct TrackSigma {
  double along_mas = NAN, across_mas = NAN;
  double along_km = NAN, across_km = NAN;  // at the asteroid's distance (on the fundamental plane)
  double time_s = NAN;                      // along over the apparent angular speed
};

// Splits a sky covariance along and across the apparent motion given as the asteroid's geocentric
// velocity (AU/day, ICRF) at geocentric distance dist_au; au_km the astronomical unit in km. A
// motion of zero on the sky leaves along and across unknown (NaN).
TrackSigma track_sigma(const SkyCovariance& c, const Dir3& velocity, double dist_au, double au_km);

// A circular one-sigma on the sky from a current ephemeris uncertainty: ceu + rate x (days from its
// date), never below 0, taken as the sigma both along and across the motion. angular_speed: the
// apparent motion (radians per day) for the time; dist_au, au_km as above.
TrackSigma ceu_sigma(double ceu_arcsec, double rate_arcsec_per_day, double ceu_jd, double jd, double angular_speed,
                     double dist_au, double au_km);
