// The path of an asteroid's shadow across the Earth's surface.
//
// The fundamental plane passes through the Earth's centre perpendicular to the star's direction; its
// axes point east (x) and north (y) as seen toward the star. The shadow axis is the line through the
// asteroid parallel to the star's direction; its crossing of the plane is (x, y). A path line is the
// set of ground points whose projection along the star's direction onto the plane lies at a fixed
// offset across the track from the axis: 0 for the centre line, plus or minus the asteroid's radius
// for the northern and southern limits, plus or minus radius + sigma for the one-sigma lines.
//
// Frame and model: geocentric astrometric places (ICRF, no aberration: it moves star and asteroid
// alike), taken as GCRS; the Earth's orientation from the IAU 2006/2000A precession-nutation with the
// Earth rotation angle at UT1 (ERFA eraC2t06a), polar motion neglected (at most about 15 m on the
// ground); the WGS84 ellipsoid at height 0. The light time is counted from the ground point, not from
// the Earth's centre: a point nearer the asteroid by L km sees it as it was L / c later (up to 0.021 s),
// when it had moved on by its barycentric velocity (its geocentric one plus the Earth's, taken from
// ERFA's eraEpv00); leaving this out moves the path by up to about 0.5 km. Times are TT Julian dates.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

using Vec3 = std::array<double, 3>;

inline constexpr double kAuKm = 149597870.7;
inline constexpr double kWgs84AKm = 6378.137;
inline constexpr double kWgs84F = 1.0 / 298.257223563;
inline constexpr double kWgs84BKm = kWgs84AKm * (1.0 - kWgs84F);
inline constexpr double kEarthSpinRadS = 7.292115855306589e-5;  // d(ERA)/dt, radians per UT1 second

// An event as the path needs it: plain inputs, so that tests and tools can build them.
struct ShadowEvent {
  Vec3 star{};                           // unit vector toward the star, geocentric astrometric, ICRF
  std::function<Vec3(double)> asteroid;  // asteroid's geocentric astrometric position (AU, ICRF) at a TT JD
  double jd_tt = 0.0;                    // instant of the closest approach, TT
  double radius_km = 0.0;                // the asteroid's radius
  double sigma_km = 0.0;                 // one-sigma uncertainty across the track; 0 or NaN: no sigma lines
  double tt_minus_ut1_s = 69.184;        // TT - UT1, seconds (Earth rotation)
  double tt_minus_utc_s = 69.184;        // TT - UTC, seconds (time labels)
};

// Axes of the fundamental plane: east, north, and the direction toward the star.
struct PlaneBasis {
  Vec3 east{}, north{}, star{};
};
PlaneBasis plane_basis(const Vec3& star);

// The shadow axis on the fundamental plane: x, y in km, their rates in km/s.
struct AxisState {
  double x = 0, y = 0, vx = 0, vy = 0;
};
AxisState axis_state(const ShadowEvent& ev, const PlaneBasis& b, double jd_tt);

// The Earth at an instant: the GCRS-to-ITRS matrix and the Sun's direction in ITRS.
struct EarthFrame {
  double c2t[3][3];
  Vec3 sun_itrs{};      // unit vector
  Vec3 earth_vel_kms{};  // the Earth's barycentric velocity, celestial frame, km/s
};
EarthFrame earth_frame(double jd_tt, double tt_minus_ut1_s);

inline constexpr double kLightKmS = 299792.458;

// The shadow axis as a point of the celestial frame sees it: the asteroid's plane coordinates with
// the light time counted from `from_gcrs_km` (a place near the Earth, celestial frame, km) instead of
// the Earth's centre, the Earth's velocity from `e`. The rates are the axis's own.
AxisState axis_state_from(const ShadowEvent& ev, const PlaneBasis& b, const EarthFrame& e, const Vec3& from_gcrs_km,
                          double jd_tt);

struct GroundPoint {
  double lat_deg = 0, lon_deg = 0;  // geodetic, WGS84; longitude east positive, -180 to 180
  Vec3 itrs_km{};                   // the point in ITRS, km
};

// Where the line through the plane point (x_km, y_km) parallel to the star's direction meets the
// WGS84 ellipsoid on the star's side. False when the line misses the Earth.
bool ground_point(const PlaneBasis& b, const EarthFrame& e, double x_km, double y_km, GroundPoint& out);

// The celestial-frame position (km) of a point given in ITRS (km).
Vec3 to_gcrs(const EarthFrame& e, const Vec3& itrs);

// Altitude (degrees, geometric, no refraction) of a direction given in ITRS, seen from a ground point
// (the ellipsoid's normal is the zenith).
double altitude_deg(const GroundPoint& p, const Vec3& dir_itrs);
// A vector of the celestial frame (GCRS) turned to ITRS.
Vec3 to_itrs(const EarthFrame& e, const Vec3& v);

enum class LineKind { centre, north, south, sigma_north, sigma_south };
// "centre", "north", "south", "sigma_north", "sigma_south".
const char* line_name(LineKind k);

struct PathPoint {
  double jd_tt = 0, jd_utc = 0;
  double lat_deg = 0, lon_deg = 0;
  double sun_alt_deg = 0, star_alt_deg = 0;
  bool limb = false;  // where the line meets the Earth's limb (the end of a stretch), off the time grid
};

// One line of a path: stretches of consecutive points on the Earth (a line leaves and meets the
// Earth again only in grazing geometry).
struct PathLine {
  LineKind kind = LineKind::centre;
  double offset_km = 0;  // positive toward the celestial north on the fundamental plane
  std::vector<std::vector<PathPoint>> pieces;
};

// The numbers observers plan with, site-independent, at the centre line's midpoint in time.
struct PlanningNumbers {
  bool valid = false;         // false when the centre line does not touch the Earth
  double jd_tt = 0, jd_utc = 0;
  double lat_deg = 0, lon_deg = 0;
  double max_duration_s = 0;  // the asteroid's diameter over the shadow's speed relative to the ground point
  double ground_speed_kms = 0;  // speed of the centre line's ground point along the surface
  double plane_speed_kms = 0;   // speed of the shadow on the fundamental plane
  double star_alt_deg = 0, sun_alt_deg = 0;
};

struct EventPath {
  std::vector<PathLine> lines;  // centre, north, south, then the sigma lines when asked for
  PlanningNumbers planning;
  double ca_km = 0;             // closest approach of the axis to the Earth's centre on the plane
  double ca_jd_tt = 0;          // its instant
  bool touches_earth() const;   // some line has a point on the Earth
};

struct PathOptions {
  double step_s = 10.0;  // time between points, seconds of UTC; grid on whole multiples of it
  bool sigma_lines = true;
  double max_span_s = 6 * 3600.0;  // longest stretch of time searched on each side of the closest approach
};

// Computes the path of an event. Throws std::invalid_argument for a step not above 0 or a radius
// below 0.
EventPath compute_path(const ShadowEvent& ev, const PathOptions& opt);

// The ground point of a line at one instant (offset as in PathLine); false when it misses the Earth.
// The offset is taken across the shadow's track relative to the ground point itself (the axis's
// motion less the Earth's rotation there), so that an observer on a limit line sees the asteroid's
// centre pass at exactly the offset from the star.
bool line_point(const ShadowEvent& ev, const PlaneBasis& b, double offset_km, const Vec3& north_side,
                double jd_tt, PathPoint& out);

// The unit vector on the plane (x, y, 0) across the axis's track that points to the northern side at
// the instant of closest approach.
Vec3 north_side(const ShadowEvent& ev, const PlaneBasis& b);
