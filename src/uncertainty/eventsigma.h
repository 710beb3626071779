// Size, brightness and the orbit's uncertainty of a run's precise events.
//
// The asteroid's V magnitude from H and G at the event's geometry (Sun-asteroid-Earth); the star's
// V from its Gaia G with the DR3 colour polynomial (V = G without colours; HIP2 stars: their V);
// their combined magnitude and the drop. The orbit's one-sigma on the sky along and across the
// apparent motion: from the orbit's covariance carried to every event instant at once with the
// force model that makes ephem.tem (the Sun, the planets, the Moon and the Sun's relativistic term;
// perturbing asteroids left out of the propagation of the uncertainty), else from a current
// ephemeris uncertainty (CEU + rate x days from its date, a circle on the sky), else unknown. The
// path's one-sigma is the star's and the orbit's across-track parts in quadrature, the time's
// one-sigma their along-track parts over the apparent speed.
#pragma once
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "precise/precise.h"
#include "uncertainty/orbitsigma.h"

// What is known of the asteroid beyond ephem.tem (from its orbit sidecar or an orbit list).
struct AsteroidFacts {
  double h = NAN, g = NAN;               // absolute magnitude and slope; NaN: unknown
  double diameter_km = NAN;              // NaN: not given (ephem.tem's is used)
  std::string diameter_source = "none";  // list, estimated, given or none
  double ceu_arcsec = NAN, ceu_rate = NAN, ceu_jd = NAN;  // NaN: no CEU (rate arcsec/day, date JD UT)
  bool has_covariance = false;
  double covariance_epoch_jd = NAN;     // TT
  Equinoctial equinoctial;               // ecliptic and equinox J2000
  std::array<double, 21> covariance{};   // upper triangle of the elements' covariance (AU, degrees)
};

struct OrbitSidecar;

// The facts of an orbit sidecar.
AsteroidFacts facts_from_sidecar(const OrbitSidecar& s);

// The facts of a run folder's asteroid: its orbit sidecar beside ephem.tem (ephem.orb) when there is
// one; else, when orbit_list is not "", the entry of the list (any format read_elements_file reads)
// whose name is ephem.tem's asteroid name (in full, or cut to the header's 25 characters; else the
// number of a numbered asteroid's name, else that name as find_object takes a key); else nothing (ephem.tem's header alone). A sidecar or a list
// that cannot be read, or a list without the asteroid, is an error naming the file (RunEnd,
// file_error).
AsteroidFacts run_asteroid_facts(const std::string& folder, const std::string& ephem_name, const std::string& orbit_list);

class EventUncertainty {
 public:
  // in: the run's inputs (the DE file for the propagation and the Sun; ephem.tem's header for the
  // diameter and H, G when facts lack them).
  EventUncertainty(RunInputs& in, AsteroidFacts facts);

  // Fills the events' diameter, magnitudes and uncertainties; the orbit's covariance is carried
  // once over all their instants.
  void apply(std::vector<PreciseEvent>& events);
  void apply(PreciseEvent& ev);

  // Why the covariance was not used ("" when it was or there is none): its epoch or an event lies
  // outside the DE file, or it is not a covariance. The events then fall back to the CEU, if any.
  const std::string& warning() const { return warning_; }

 private:
  void fill_fixed(PreciseEvent& ev);
  void fill_ceu(PreciseEvent& ev) const;
  static void combine(PreciseEvent& ev);
  RunInputs& in_;
  AsteroidFacts facts_;
  double au_km_;
  std::string warning_;
};
