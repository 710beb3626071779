// Asteroid orbits: osculating elements read from the MPC's MPCORB format or from a CSV table,
// their heliocentric state, numerical integration under the attraction of the Sun, the planets,
// the Moon and the largest asteroids with the Sun's relativistic term, and the geocentric
// astrometric place. Used by mkephem and by anything else that writes an asteroid ephemeris.
#pragma once
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ephem/jplsub.h"

// A failure of the orbit code: the message names the file and line where one applies.
class OrbitError : public std::runtime_error {
 public:
  explicit OrbitError(const std::string& what) : std::runtime_error(what) {}
};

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
  bool has_h = false;        // whether the source gives H (h is 0 when not)
  double diameter = 0.0;     // km; 0 when the source has none
  double albedo = NAN;       // geometric albedo; NaN when the source has none
  // The current ephemeris uncertainty (CEU): the 1-sigma uncertainty of the place on the sky at
  // ceu_jd, and its rate; NaN when the source has none.
  double ceu_arcsec = NAN;
  double ceu_rate = NAN;     // arcsec per day
  double ceu_jd = NAN;       // Julian date (UT)
  // The orbit's covariance when the source gives one: the equinoctial elements it belongs to
  // (a AU, h = e sin(varpi), k = e cos(varpi), p = tan(i/2) sin(node), q = tan(i/2) cos(node),
  // mean longitude lambda in degrees; ecliptic and equinox J2000) at cov_epoch, and the upper
  // triangle of their 6x6 covariance row by row (c11 c12 ... c16 c22 ... c66; AU and degrees).
  bool has_covariance = false;
  std::array<double, 6> equinoctial{};
  std::array<double, 21> covariance{};
  double cov_epoch = NAN;    // Julian date (TT)
};

// The ranges elements must lie in: an elliptic orbit whose perihelion is outside the Sun and
// whose aphelion is within 1000 AU; angles within -360..360 degrees (inclination 0..180); an
// epoch from 1600 to 2500. Returns "" when el is usable, else what is wrong.
std::string elements_problem(const Elements& el);

// Elements of one MPCORB line (columns of the MPC's format: H 9-13, G 15-19, packed epoch 21-25,
// M 27-35, peri 38-46, node 49-57, i 60-68, e 71-79, a 93-103, readable designation 167-194).
// A line that does not hold them is an OrbitError naming where.
Elements elements_from_mpcorb(const std::string& line, const std::string& where);

// All objects of a file, plain or gzip-compressed, its format recognised by its content (see
// orbit/lists.h): a CSV table with the columns name, epoch_mjd, a, e, i, om, w, ma and optionally
// H, G, diameter_km, albedo, ceu_arcsec, ceu_rate_arcsec_per_day, ceu_date; MPCORB lines (any
// line of 103 columns or more whose columns 27-103 read as numbers; header lines are passed over);
// the Lowell Observatory's astorb.dat; the JSON of the JPL Small-Body Database query service; OEF
// 2.0 orbits with covariance (.eq1). Elements out of range, and malformed records, are an
// OrbitError naming the file and line.
std::vector<Elements> read_elements_file(const std::string& path);

// The object of a list named by key: its full name, its number ("1" or "(1)"), its name as
// ephem.tem writes it ("(1) Ceres": the number), or a word of its name ("Ceres", any case). With
// an empty key the list must hold one object.
const Elements& find_object(const std::vector<Elements>& list, const std::string& key, const std::string& path);
// The number of a numbered asteroid's name ("1 Ceres (A801 AA)", "(1) Ceres"), or 0.
long asteroid_number(const std::string& name);

// Heliocentric position (AU) and velocity (AU/day) at the elements' epoch, equatorial (ecliptic
// J2000 rotated by the obliquity 84381.448 arcseconds), for the Sun's GM gms (AU^3/day^2).
std::array<double, 6> elements_state(const Elements& el, double gms);

// The 16 asteroids whose masses planetary ephemerides use (by number), in DE440's constant names
// MA0001 ... MA0704.
inline constexpr int kPerturberNumbers[16] = {1, 2, 3, 4, 7, 10, 15, 16, 31, 52, 65, 87, 88, 107, 511, 704};

// GM of the bodies (AU^3/day^2) in the order of OrbitModel::bodies, the speed of light (AU/day),
// from the DE file's constants (GMS, GM1 ... GM8, GMB with EMRAT, CLIGHT, AU), or DE440's values
// for any the file lacks; and the GM of the asteroids of kPerturberNumbers from the constants
// MA0001 ... (0 when the file lacks one: DE files made by mkde have none).
struct DeConstants {
  double gm[10];
  double c;
  int from_file;        // number of the constants above found in the file
  double gm_asteroid[16] = {};
  int asteroids_found = 0;
};
// Reads every constant of the file at path, those beyond the 400 of the reader's header included;
// with no path, the 400 of the header alone.
DeConstants de_constants(JplReader& de, const std::string& path = "");

using State = std::array<double, 6>;

// The forces on the asteroid.
struct ForceModel {
  bool planets = true;     // Mercury to Neptune, the Earth and the Moon (false: the Sun alone)
  bool relativity = true;  // the Sun's post-Newtonian term (PPN beta = gamma = 1)
};

// An asteroid that attracts the target: its elements and GM (AU^3/day^2).
struct Perturber {
  Elements el;
  double gm = 0.0;
};

// What attracts the asteroid at one time: the bodies of OrbitModel::bodies (barycentric position
// and velocity; not filled without the planets) and the perturbing asteroids, in the model's frame.
inline constexpr size_t kMaxPerturbers = 16;
struct Attractors {
  double body[10][6];
  double pert[kMaxPerturbers][6];
};

// Motion of an asteroid. With the planets the state is barycentric and the Sun, Mercury to
// Neptune (the Earth and the Moon apart) and the perturbing asteroids attract it; without, the
// state is heliocentric and the Sun (and the perturbing asteroids, heliocentric too) attract it.
// The relativistic term is that of a test body about the Sun:
//   a = GM/(c^2 r^3) [(4 GM/r - v^2) r + 4 (r.v) v], r and v relative to the Sun.
// Positions of the Sun and planets from the DE file through pleph. The perturbing asteroids are
// integrated under the same forces (without one another) from their elements and tabulated
// every kPerturberStep days; their places between are cubic Hermite interpolations. The tables
// depend only on their first date (see add_perturbers), so models that share them (a group of
// asteroids) feel the same perturbers to the bit.
class OrbitModel {
 public:
  // Bodies in JPL codes: Sun, Mercury, Venus, Earth, Mars, Jupiter, Saturn, Uranus, Neptune, Moon.
  static constexpr int bodies[10] = {11, 1, 2, 3, 4, 5, 6, 7, 8, 10};
  static constexpr double kPerturberStep = 2.0;

  // t0: the time origin (Julian date, TDB) of the integration variable.
  OrbitModel(JplReader& de, const DeConstants& k, ForceModel forces, double t0);
  // The older form: perturbed = the full model without asteroids; false = the Sun alone.
  OrbitModel(JplReader& de, const DeConstants& k, bool perturbed, double t0);
  // The model of other (its forces and perturbers' tables, shared) with the time origin t0, for
  // the asteroid numbered self: a perturber of that number is left out (an asteroid does not
  // perturb itself; 0: none is).
  OrbitModel(const OrbitModel& other, double t0, long self);

  // Adds perturbing asteroids (at most kMaxPerturbers in all), integrated and tabulated over
  // Julian dates t_lo to t_hi (their epochs need not lie within) from the first date
  // perturber_first(t_lo). Call before initial_state().
  void add_perturbers(const std::vector<Perturber>& list, double t_lo, double t_hi);
  size_t perturbers() const { return pert_ ? pert_->size() : 0; }
  // The first date of the tables made for t_lo: a multiple of kPerturberStep at least one step
  // before it.
  static double perturber_first(double t_lo);
  // The last date of the tables made for t_lo to t_hi.
  static double perturber_last(double t_lo, double t_hi);

  // The model's state at the elements' epoch.
  State initial_state(const Elements& el) const;
  // Carries x from Julian date t1 to t2 (either direction); Runge-Kutta-Fehlberg 7(8) with
  // step control (Boost.Odeint), absolute and relative tolerance tol.
  void propagate(State& x, double t1, double t2) const;
  // Barycentric position (AU) of the state x at Julian date t.
  std::array<double, 3> barycentric(const State& x, double t) const;
  // Barycentric position and velocity of a body (JPL code) at Julian date t; a date outside the
  // DE file is an OrbitError.
  void body(int code, double t, double out[6]) const;
  // Position and velocity of perturbing asteroid k at Julian date t, in the model's frame.
  void perturber(size_t k, double t, double out[6]) const;

  // Everything that attracts the asteroid at Julian date t.
  void attractors(double t, Attractors& a) const;
  // The derivative of the state x under the attractors a (of the same time): the one sum of the
  // forces, in one order, whether a came from this model or from another sharing its tables.
  void acceleration(const Attractors& a, const State& x, State& dxdt) const;
  // The derivative at t0 + s (for the integrator).
  void derivative(const State& x, State& dxdt, double s) const;

  double tol = 1e-14;
  const ForceModel& forces() const { return forces_; }

 private:
  struct Table {
    double gm;
    long number;  // the perturber's asteroid number (0: none)
    double t_first;
    std::vector<State> states;  // every kPerturberStep days from t_first
  };
  JplReader& de_;
  DeConstants k_;
  ForceModel forces_;
  double t0_;
  long self_ = 0;
  std::shared_ptr<const std::vector<Table>> pert_;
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
// The place from the Earth at t: d the vector from the Earth to the asteroid (AU), sun the
// barycentric position of the Sun at t, earth the Earth's; tau the light time of d.
Place place_of(const double d[3], double tau, const double earth[3], const double sun[3]);
