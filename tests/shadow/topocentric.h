// The asteroid as an observer on the ground sees it, solved here without the program's shadow code:
// the event gives the asteroid's geocentric astrometric place A(t) (where it was when the light now
// reaching the Earth's centre left it); the Earth's barycentric place E(t) comes from ERFA's eraEpv00.
// The asteroid's barycentric place at the instant T its light left is then A(t') + E(t') with
// t' - |A(t')| / c = T, and an observer at o (celestial frame, relative to the Earth's centre) sees at
// t the light that left at t - tau with tau = |R(t - tau) - E(t) - o| / c, both solved by iteration.
#pragma once
#include <erfa.h>

#include <cmath>

#include "shadow/path.h"

namespace topotest {

inline Vec3 earth_bary_km(double jd_tt) {
  double pvh[2][3], pvb[2][3];
  eraEpv00(2400000.5, jd_tt - 2400000.5, pvh, pvb);
  return {pvb[0][0] * kAuKm, pvb[0][1] * kAuKm, pvb[0][2] * kAuKm};
}

inline double len(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The asteroid's barycentric place (km) when its light left at emission instant T (TT JD).
inline Vec3 asteroid_bary_km(const ShadowEvent& ev, double T) {
  double t = T;
  Vec3 a{};
  for (int i = 0; i < 6; ++i) {
    Vec3 au = ev.asteroid(t);
    a = {au[0] * kAuKm, au[1] * kAuKm, au[2] * kAuKm};
    t = T + len(a) / kLightKmS / 86400.0;
  }
  Vec3 au = ev.asteroid(t);
  Vec3 e = earth_bary_km(t);
  return {au[0] * kAuKm + e[0], au[1] * kAuKm + e[1], au[2] * kAuKm + e[2]};
}

// The asteroid relative to the observer at o (km, celestial frame, from the Earth's centre) at jd_tt.
inline Vec3 seen_from_observer(const ShadowEvent& ev, const Vec3& o, double jd_tt) {
  Vec3 e = earth_bary_km(jd_tt);
  Vec3 obs{e[0] + o[0], e[1] + o[1], e[2] + o[2]};
  Vec3 au = ev.asteroid(jd_tt);
  double tau = len(au) * kAuKm / kLightKmS;
  Vec3 d{};
  for (int i = 0; i < 5; ++i) {
    Vec3 r = asteroid_bary_km(ev, jd_tt - tau / 86400.0);
    d = {r[0] - obs[0], r[1] - obs[1], r[2] - obs[2]};
    tau = len(d) / kLightKmS;
  }
  return d;
}

}  // namespace topotest
