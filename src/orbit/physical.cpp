// The asteroid's size and the orbit sidecar.
#include "orbit/physical.h"

#include <cmath>

// The negated range test also turns away a NaN albedo, since every comparison with NaN is false.
// For h = 15 and albedo 0.15 the result is 1329 / 0.3873 x 0.001, about 3.43 km.
double diameter_from_h(double h, double albedo) {
  if (!std::isfinite(h) || !(albedo > 0.0 && albedo <= 2.0)) return NAN;
  return 1329.0 / std::sqrt(albedo) * std::pow(10.0, -h / 5.0);
}

OrbitSidecar make_orbit_sidecar(const Elements& el, double default_albedo, double diameter_override) {
  OrbitSidecar s;
  s.name = el.name;
  if (el.has_h) s.h = el.h, s.g = el.g;
  if (el.albedo > 0.0 && el.albedo <= 2.0) {
    s.albedo = el.albedo;
  } else {
    s.albedo = default_albedo;
    s.albedo_assumed = true;
  }
  // The default of -1 fails this test and leaves the choice to the list; 0 passes it, so it also
  // suppresses the estimate from H.
  if (diameter_override >= 0.0) {
    s.diameter_km = diameter_override;
    s.diameter_source = diameter_override > 0.0 ? "given" : "none";
  } else if (el.diameter > 0.0) {
    s.diameter_km = el.diameter;
    s.diameter_source = "list";
  } else if (el.has_h) {
    double d = diameter_from_h(el.h, s.albedo);
    // A NaN from diameter_from_h fails both comparisons, so the sidecar's own defaults stay.
    if (d > 0.0 && d <= 10000.0) {
      s.diameter_km = d;
      s.diameter_source = "estimated";
    }
  }
  if (std::isfinite(el.ceu_arcsec) && std::isfinite(el.ceu_rate) && std::isfinite(el.ceu_jd)) {
    s.ceu_arcsec = el.ceu_arcsec;
    s.ceu_rate = el.ceu_rate;
    s.ceu_jd = el.ceu_jd;
  }
  s.epoch_jd = el.epoch;
  s.kepler = {el.a, el.e, el.i, el.node, el.peri, el.ma};
  if (el.has_covariance) {
    s.has_covariance = true;
    s.covariance_epoch_jd = el.cov_epoch;
    s.equinoctial = el.equinoctial;
    s.covariance = el.covariance;
  }
  return s;
}
