// Asteroid orbits for mkephem: osculating elements read from the MPC's MPCORB format or from a
// CSV table, their heliocentric state, numerical integration with the perturbations of the Sun,
// the eight planets and the Moon taken from a DE file, and the geocentric astrometric place.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "ephem/jplsub.h"

// Osculating heliocentric elements, ecliptic and equinox J2000.
struct Elements {
  std::string name;      // as the source gives it
  double epoch = 0.0;    // Julian date (TDB) of osculation
  double a = 0.0;        // semi-major axis, AU
  double e = 0.0;        // eccentricity (below 1)
  double i = 0.0;        // inclination, degrees
  double node = 0.0;     // longitude of the ascending node, degrees
  double peri = 0.0;     // argument of perihelion, degrees
  double ma = 0.0;       // mean anomaly at epoch, degrees
  double h = 0.0, g = 0.15;  // magnitude parameters
  double diameter = 0.0;     // km; 0 when the source has none
};

// Elements of one MPCORB line (columns of the MPC's format: H 9-13, G 15-19, packed epoch 21-25,
// M 27-35, peri 38-46, node 49-57, i 60-68, e 71-79, a 93-103, readable designation 167-194).
// A line that does not hold them is a ToolError naming where.
Elements elements_from_mpcorb(const std::string& line, const std::string& where);

// All objects of a file: a CSV table with the columns name, epoch_mjd, a, e, i, om, w, ma and
// optionally H, G, diameter_km; or MPCORB lines (any line of 103 columns or more whose columns
// 27-103 read as numbers; header lines are passed over).
std::vector<Elements> read_elements_file(const std::string& path);

// The object of a list named by key: its full name, its number ("1" or "(1)"), or a word of its
// name ("Ceres", any case). With an empty key the list must hold one object.
const Elements& find_object(const std::vector<Elements>& list, const std::string& key, const std::string& path);

// Heliocentric position (AU) and velocity (AU/day) at the elements' epoch, equatorial (ecliptic
// J2000 rotated by the obliquity 84381.448 arcseconds), for the Sun's GM gms (AU^3/day^2).
std::array<double, 6> elements_state(const Elements& el, double gms);

// GM of the bodies (AU^3/day^2) in the order of OrbitModel::bodies, and the speed of light (AU/day),
// from the DE file's constants (GMS, GM1 ... GM8, GMB with EMRAT, CLIGHT, AU), or DE440's values
// for any the file lacks.
struct DeConstants {
  double gm[10];
  double c;
  int from_file;  // number of the constants found in the file
};
DeConstants de_constants(JplReader& de);

using State = std::array<double, 6>;

// Motion of an asteroid. With perturbations the state is barycentric and the Sun, Mercury to
// Neptune (the Earth and the Moon apart) attract it; without, the state is heliocentric and only
// the Sun attracts it (two-body). Positions of the bodies from the DE file through pleph.
class OrbitModel {
 public:
  // Bodies in JPL codes: Sun, Mercury, Venus, Earth, Mars, Jupiter, Saturn, Uranus, Neptune, Moon.
  static constexpr int bodies[10] = {11, 1, 2, 3, 4, 5, 6, 7, 8, 10};

  // t0: the time origin (Julian date, TDB) of the integration variable.
  OrbitModel(JplReader& de, const DeConstants& k, bool perturbed, double t0);

  // The model's state at the elements' epoch.
  State initial_state(const Elements& el);
  // Carries x from Julian date t1 to t2 (either direction); Runge-Kutta-Fehlberg 7(8) with
  // step control (Boost.Odeint), absolute and relative tolerance tol.
  void propagate(State& x, double t1, double t2) const;
  // Barycentric position (AU) of the state x at Julian date t.
  std::array<double, 3> barycentric(const State& x, double t) const;
  // Barycentric position and velocity of a body (JPL code) at Julian date t; a date outside the
  // DE file is a ToolError.
  void body(int code, double t, double out[6]) const;

  // The acceleration of the model (for the integrator).
  void derivative(const State& x, State& dxdt, double s) const;

  double tol = 1e-14;
  bool perturbed;

 private:
  JplReader& de_;
  DeConstants k_;
  double t0_;
};

// One point of the ephemeris.
struct Place {
  double ra;    // ICRF right ascension, degrees, 0 to below 360
  double dec;   // declination, degrees
  double dist;  // geocentric distance, AU (the light path)
  double sel;   // solar elongation, degrees
  double tau;   // light time, days
};

// Geocentric astrometric place at Julian date t (TDB) of the asteroid whose model state at t is x:
// the direction from the Earth at t to the asteroid at t - tau, tau the light time of that path
// (iterated to 1e-12 day); no aberration, no deflection.
Place astrometric_place(const OrbitModel& m, const State& x, double t, double c);
