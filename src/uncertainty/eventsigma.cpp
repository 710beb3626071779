// Size, brightness and the orbit's uncertainty of precise events.
#include "uncertainty/eventsigma.h"

#include <cstdio>
#include <stdexcept>

#include "ephem/jplsub.h"
#include "formats/orbitsidecar.h"
#include "orbit/orbit.h"
#include "orbit/physical.h"
#include "shared/failure.h"
#include "uncertainty/magnitude.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Milliarcseconds in one radian, about 206264806.
constexpr double kMasPerRad = 180.0 / kPi * 3600.0 * 1000.0;

// Apparent angular speed (radians per day) of a geocentric position r moving at v.
double angular_speed(const double r[3], const double v[3]) {
  const double rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  const double rv = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
  double t[3];
  // Removes the part of v along the line of sight, since only the transverse part moves the
  // asteroid on the sky. For r = (2, 0, 0) and v = (0.5, 0.01, 0), rv / rr is 0.25, t becomes (0,
  // 0.01, 0) and the result is 0.01 / 2 = 0.005 radians per day.
  for (int k = 0; k < 3; ++k) t[k] = v[k] - rv / rr * r[k];
  return std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]) / std::sqrt(rr);
}

// Root sum of squares of two independent sigmas, where a non-finite one counts as unknown: 3 and 4
// give 5, 3 and NaN give 3. With both unknown the result stays non-finite.
double hypot_known(double a, double b) {
  if (std::isfinite(a) && std::isfinite(b)) return std::hypot(a, b);
  return std::isfinite(a) ? a : b;
}

}  // namespace

AsteroidFacts facts_from_sidecar(const OrbitSidecar& s) {
  AsteroidFacts f;
  f.h = s.h;
  f.g = s.g;
  f.diameter_km = s.diameter_km;
  f.diameter_source = s.diameter_source;
  f.ceu_arcsec = s.ceu_arcsec;
  f.ceu_rate = s.ceu_rate;
  f.ceu_jd = s.ceu_jd;
  f.has_covariance = s.has_covariance;
  if (s.has_covariance) {
    f.covariance_epoch_jd = s.covariance_epoch_jd;
    const auto& q = s.equinoctial;
    f.equinoctial = Equinoctial{q[0], q[1], q[2], q[3], q[4], q[5]};
    f.covariance = s.covariance;
  }
  return f;
}

// Tries the sidecar beside ephem.tem first, then the orbit list; with neither, the facts keep
// their defaults.
AsteroidFacts run_asteroid_facts(const std::string& folder, const std::string& ephem_name, const std::string& orbit_list) {
  const std::string ephem = folder.empty() || folder == "." ? "ephem.tem" : folder + "/ephem.tem";
  const std::string sidecar = orbit_sidecar_path(ephem);
  // Opened only to learn whether the sidecar exists. Once it does, the orbit list is not
  // consulted, even if the sidecar lacks some values.
  if (std::FILE* f = std::fopen(sidecar.c_str(), "r")) {
    std::fclose(f);
    return facts_from_sidecar(read_orbit_sidecar(sidecar));
  }
  if (orbit_list.empty()) return {};
  std::vector<Elements> list;
  try {
    list = read_elements_file(orbit_list);
  } catch (const OrbitError& e) {  // its message names the file and line
    throw RunEnd(RunEnd::Channel::Diagnostic, e.what(), kExitFileError);
  }
  const Elements* found = nullptr;
  // No break on a match, so the last of several entries with the same name is used.
  for (const Elements& el : list)
    if (el.name == ephem_name) found = &el;
  // The prefix search accepts a single match only; a second one ends the run, as the cut name
  // cannot tell the two apart.
  if (!found && ephem_name.size() >= 24) {  // the header holds 25 bytes: a longer name was cut
    for (const Elements& el : list)
      if (el.name.compare(0, ephem_name.size(), ephem_name) == 0) {
        if (found) file_error(orbit_list, "several entries begin with the asteroid's name \"" + ephem_name + "\"");
        found = &el;
      }
  }
  if (!found) {
    try {
      // A positive number is searched by its digits alone, otherwise the whole name is the key.
      const long number = asteroid_number(ephem_name);  // "(4) Vesta", as mkephem names it
      found = &find_object(list, number > 0 ? std::to_string(number) : ephem_name, orbit_list);
    } catch (const OrbitError& e) {
      throw RunEnd(RunEnd::Channel::Diagnostic,
                   std::string(e.what()) + " (the run's asteroid, as ephem.tem names it: \"" + ephem_name + "\")",
                   kExitFileError);
    }
  }
  // Going through a sidecar built in memory gives both sources the same conversion to facts.
  return facts_from_sidecar(make_orbit_sidecar(*found));
}

EventUncertainty::EventUncertainty(RunInputs& in, AsteroidFacts facts) : in_(in), facts_(std::move(facts)) {
  au_km_ = in_.jpl && in_.jpl->header().aukm > 0.0 ? in_.jpl->header().aukm : 149597870.7;
  // H and G are replaced together, so the pair comes from one source.
  if (!std::isfinite(facts_.h) && in_.header.hcoef != 0.0) {  // ephem.tem's H of 0 is no H
    facts_.h = in_.header.hcoef;
    facts_.g = in_.header.gcoef;
  }
}

// Sets what does not depend on the orbit's uncertainty: the diameter, from the facts before the
// header, and the magnitudes.
void EventUncertainty::fill_fixed(PreciseEvent& ev) {
  if (std::isfinite(facts_.diameter_km)) {
    ev.diameter_km = facts_.diameter_km;
    ev.diameter_source = facts_.diameter_source;
  } else if (in_.header.diam > 0.0) {
    ev.diameter_km = in_.header.diam;
    ev.diameter_source = "given";  // with ephem.tem; where it came from is not recorded
  } else {
    ev.diameter_km = 0.0;
    ev.diameter_source = "none";
  }

  // the asteroid's V: distances and phase at the event (the Earth from the Sun at jd_tt)
  double pv[6];
  int32_t inside = 0;
  in_.jpl->pleph(ev.jd_tt, 3, 11, pv, inside);
  // Outside the ephemeris, or without an asteroid position, ast_vmag keeps the value it came with.
  if (inside != 0 && std::isfinite(ev.ast_r[0])) {
    // Sun to Earth plus Earth to asteroid gives the heliocentric position.
    const double helio[3] = {pv[0] + ev.ast_r[0], pv[1] + ev.ast_r[1], pv[2] + ev.ast_r[2]};
    const double r = std::sqrt(helio[0] * helio[0] + helio[1] * helio[1] + helio[2] * helio[2]);
    ev.ast_vmag = hg_vmag(facts_.h, facts_.g, r, ev.dist_au, phase_angle(helio, ev.ast_r));
  }
  const double star_v = ev.star.gaia ? gaia_vmag(ev.g, ev.bp, ev.rp) : static_cast<double>(ev.g);
  ev.combined_mag = combined_mag(star_v, ev.ast_vmag);
  ev.mag_drop = magnitude_drop(star_v, ev.ast_vmag);
}

// Without a finite CEU the event's orbit sigmas stay as they are, and combine then works with
// those.
void EventUncertainty::fill_ceu(PreciseEvent& ev) const {
  if (!std::isfinite(facts_.ceu_arcsec)) return;
  const double jd = std::isfinite(ev.jd_utc) ? ev.jd_utc : ev.jd_tt;  // the CEU's date is UT
  const TrackSigma t = ceu_sigma(facts_.ceu_arcsec, facts_.ceu_rate, facts_.ceu_jd, jd,
                                 angular_speed(ev.ast_r, ev.ast_v), ev.dist_au, au_km_);
  ev.orbit_sigma_along_mas = t.along_mas;
  ev.orbit_sigma_across_mas = t.across_mas;
  ev.orbit_sigma_along_km = t.along_km;
  ev.orbit_sigma_across_km = t.across_km;
  ev.orbit_sigma_time_s = t.time_s;
  ev.orbit_sigma_source = "ceu";
}

// Reads the orbit sigmas, so it must run after they are filled. The across-track part widens the
// path, the along-track part shifts the time.
void EventUncertainty::combine(PreciseEvent& ev) {
  ev.path_sigma_km = hypot_known(ev.sigma_km, ev.orbit_sigma_across_km);
  const double speed = angular_speed(ev.ast_r, ev.ast_v);
  // Angle over angular speed gives days, then seconds: 1 mas at 0.005 radians per day is about
  // 0.084 s. Without a positive speed the NaN makes hypot_known fall back on the orbit's time
  // sigma.
  const double star_time =
      speed > 0.0 ? ev.star_sigma_along_mas / kMasPerRad / speed * 86400.0 : static_cast<double>(NAN);
  ev.time_sigma_s = hypot_known(star_time, ev.orbit_sigma_time_s);
}

void EventUncertainty::apply(PreciseEvent& ev) {
  // Works on a copy, so ev is unchanged if the call throws.
  std::vector<PreciseEvent> one{ev};
  apply(one);
  ev = one[0];
}

void EventUncertainty::apply(std::vector<PreciseEvent>& events) {
  for (PreciseEvent& ev : events) fill_fixed(ev);
  // Stays false without a covariance or after a failure in the block below; the CEU is then tried
  // for each event.
  bool done = false;
  if (facts_.has_covariance && !events.empty()) {
    try {
      DeConstants k = de_constants(*in_.jpl);
      const double epoch = facts_.covariance_epoch_jd;
      OrbitModel m(*in_.jpl, k, ForceModel{}, epoch);
      State6 x0 = equinoctial_state(facts_.equinoctial, k.gm[0]);
      double sun[6];
      m.body(11, epoch, sun);  // the model's states are barycentric
      for (size_t j = 0; j < 6; ++j) x0[j] += sun[j];
      // Needs no correction for the Sun's position added above: shifting a state by a fixed vector
      // leaves its covariance unchanged.
      const Mat6 cov = state_covariance(facts_.equinoctial, symmetric_from_upper(facts_.covariance), k.gm[0]);
      SkyModel sm;
      // Both lambdas hold references to the local m and k, so sm must not outlive this block.
      sm.propagate = [&m](State6& x, double t1, double t2) { m.propagate(x, t1, t2); };
      sm.place = [&m, &k](const State6& x, double t) {
        const Place p = astrometric_place(m, x, t, k.c);
        // The place is in degrees and is turned into a unit vector: ra 90, dec 0 gives (0, 1, 0).
        const double ra = p.ra * kPi / 180.0, dec = p.dec * kPi / 180.0;
        return Dir3{std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
      };
      std::vector<double> times;
      // Times are pushed in event order, which lets sky[i] be paired with events[i] below.
      for (const PreciseEvent& ev : events) times.push_back(ev.jd_tt);
      const std::vector<SkyCovariance> sky = propagate_sky_covariance(sm, x0, cov, epoch, times);
      for (size_t i = 0; i < events.size(); ++i) {
        PreciseEvent& ev = events[i];
        const TrackSigma t =
            track_sigma(sky[i], Dir3{ev.ast_v[0], ev.ast_v[1], ev.ast_v[2]}, ev.dist_au, au_km_);
        ev.orbit_sigma_along_mas = t.along_mas;
        ev.orbit_sigma_across_mas = t.across_mas;
        ev.orbit_sigma_along_km = t.along_km;
        ev.orbit_sigma_across_km = t.across_km;
        ev.orbit_sigma_time_s = t.time_s;
        ev.orbit_sigma_source = "covariance";
      }
      done = true;
    } catch (const OrbitError& e) {
      // These two kinds of failure cost only the covariance: the message is kept in warning_ and
      // the run goes on. Other exceptions pass through to the caller.
      warning_ = std::string("the orbit's covariance is not used: ") + e.what();
    } catch (const std::invalid_argument& e) {
      warning_ = std::string("the orbit's covariance is not used: ") + e.what();
    }
  }
  for (PreciseEvent& ev : events) {
    if (!done) fill_ceu(ev);
    combine(ev);
  }
}
