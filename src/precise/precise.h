// The precise closest approach of a reported event, solved again from the run's inputs without the
// three-point parabolas: the asteroid's place from a high-order interpolation of the ephemeris
// points, the star's place at the instant itself, and the minimum of their separation.
//
// Frame and times: the ephemeris file's frame (ICRF, geocentric astrometric places, no aberration);
// times are TT (the ephemeris's TDB taken as TT, as the program takes it as its E.T.), with UTC
// beside. The Sun's light deflection is applied to both bodies, so only its difference between
// star and asteroid moves the separation. Lengths in AU or km, angles as named.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/gaiafile.h"
#include "formats/hip2file.h"
#include "formats/ephemfile.h"
#include "formats/eventrecords.h"
#include "formats/sidecar.h"
#include "precise/context.h"

// ---------------------------------------------------------------------------------------------
// Inputs of a run folder.

// Everything a run folder and the program's data paths hold for the precise events. Paths as the
// program finds them: ephem.tem, events.tem, apul.dat and tavolmink.out in the folder; the zone
// files from GAIA_CAT; hip2.cat, the DE file and the time tables under KESTU_DATA. The readers are
// the inputs' own (load_run_inputs(folder)) or a context's (load_run_inputs(folder, context)).
struct RunInputs {
  std::string folder;                 // "" or "." for the working directory
  EphemHeader header;
  std::vector<EphemPoint> points;     // records 7 to numeph + 5 of ephem.tem, in file order
  std::vector<EventListRecord> events;  // events.tem, event n at index n - 1
  std::vector<AppulseRecord> appulses;  // apul.dat (empty when absent): the report's full-precision places
  std::string gaia_dir;               // prefix of the zone files (GAIA_CAT, "" when unset)
  std::string hip2_path;
  JplReader* jpl = nullptr;           // the DE file
  TimeScales* ts = nullptr;           // ET minus UT tables, on jpl
  StarFiles* stars = nullptr;         // the zone files, their sidecars and hip2.cat, opened once
  std::unique_ptr<PreciseContext> own;  // the readers when they are the inputs' own
  RunInputs();
  ~RunInputs();
  RunInputs(RunInputs&&) noexcept;
  RunInputs& operator=(RunInputs&&) noexcept;
};

// Reads the run folder's ephem.tem (header and points), events.tem and apul.dat, and opens the
// planetary and time-scale readers on the program's data paths. Throws RunEnd (file_error) naming
// the file and the problem: a missing ephem.tem or events.tem, a short record, points not in
// increasing time, an ephemeris with fewer points than the interpolation needs.
RunInputs load_run_inputs(const std::string& folder);

// The same folder's files, with the readers of a context (borrowed: the context outlives the
// inputs). A failure leaves the context as it was, for the next folder.
RunInputs load_run_inputs(const std::string& folder, PreciseContext& context);

// ---------------------------------------------------------------------------------------------
// The asteroid's geocentric place at any instant.

// Lagrange interpolation of the asteroid's geocentric astrometric position vector (rg times the
// unit vector of ra, dec; AU, ICRF) over the equally spaced ephemeris points, on a stencil of
// `order + 1` points centred on the instant (shifted inward at the ends of the file).
class AsteroidTrack {
 public:
  static constexpr int default_order = 9;  // ten points

  // points: at least order + 1, in increasing time. Throws std::invalid_argument otherwise.
  explicit AsteroidTrack(std::vector<EphemPoint> points, int order = default_order);

  // Position r (AU) at jd_tt; v (AU/day, may be null): the derivative of the same polynomial.
  // An instant outside the points is extrapolated by the end stencil (callers check covers()).
  void state(double jd_tt, double r[3], double v[3] = nullptr) const;
  bool covers(double jd_tt) const { return jd_tt >= first_jd() && jd_tt <= last_jd(); }
  double first_jd() const { return pts_.front().jd; }
  double last_jd() const { return pts_.back().jd; }
  int order() const { return order_; }

  // Estimated interpolation error at jd_tt, AU: the size of the next term of the interpolating
  // series (the stencil's polynomial against the one through one more point).
  double error_estimate_au(double jd_tt) const;

  const std::vector<EphemPoint>& points() const { return pts_; }

 private:
  int stencil_start(double jd_tt, int npts) const;
  std::vector<EphemPoint> pts_;
  std::vector<double> xyz_;  // 3 per point
  int order_;
};

// ---------------------------------------------------------------------------------------------
// The precise event.

// The catalog star of an event and its catalog fields.
struct EventStar {
  char catcode[4] = {' ', ' ', ' ', ' '};
  std::string name;           // as events.tem names it: "zzzz:nnnnnnnn" (Gaia) or the HIP2 number
  std::string catalog;        // "gaia" or "hip2"
  int32_t zone = 0;           // Gaia: zone number NNNN; record = nnnnnnnn + 1 in zoneNNNN.cat
  int64_t record = 0;         // record number in its catalog file (from 1)
  std::optional<GaiaRecord> gaia;
  std::optional<Hip2Record> hip2;
  std::optional<GaiaSidecar> ids;  // from zoneNNNN.sid when present
};

struct PreciseEvent {
  int32_t event = 0;          // number in events.tem (from 1)
  EventStar star;

  double jd_tt = NAN;         // instant of the minimum separation, TT
  double jd_utc = NAN;        // the same, UTC
  std::string utc;            // ISO 8601 with milliseconds, "2025-04-08T00:43:12.345Z"
  double sep_mas = NAN;       // minimum separation (with the differential light deflection)
  double pa_deg = NAN;        // position angle of the asteroid from the star, north through east, [0, 360)

  // Star at the event: catalog place brought to the instant (proper motion, annual parallax), ICRF.
  double star_ra_deg = NAN, star_dec_deg = NAN;
  // Unit vector of the star's direction as the asteroid's places see it: the place above with the
  // difference of the light deflections of star and asteroid folded in, so that the separation of
  // star_u and ast_r is sep_mas. The shadow axis is parallel to it.
  double star_u[3] = {NAN, NAN, NAN};

  // Asteroid at jd_tt, geocentric astrometric, ICRF: position (AU), velocity (AU/day) and place.
  double ast_r[3] = {NAN, NAN, NAN};
  double ast_v[3] = {NAN, NAN, NAN};
  double ast_ra_deg = NAN, ast_dec_deg = NAN;
  double dist_au = NAN;
  double interp_error_mas = NAN;  // the interpolation's error estimate at jd_tt, seen from the Earth

  // The shadow on the fundamental plane (through the Earth's centre, perpendicular to star_u).
  double shadow_kms = NAN;        // speed of the shadow, km/s
  double ca_km = NAN;             // closest approach of the shadow axis to the Earth's centre
  double shadow_width_km = NAN;   // the asteroid's diameter from ephem.tem (0 when not given)
  double max_duration_s = NAN;    // shadow_width_km / shadow_kms
  bool touches_earth = false;     // the shadow (axis +- half its width) reaches the Earth's ellipsoid

  // The report's values minus these (NaN when the report's value is not known).
  double report_jd_tt = NAN;
  double report_sep_mas = NAN;    // from the matching apul.dat record
  double report_dt_s = NAN;
  double report_dsep_mas = NAN;

  // Star quality and the uncertainty of the event.
  float g = NAN, bp = NAN, rp = NAN;  // Gaia magnitudes; HIP2: g holds V
  double star_sigma_mas = NAN;        // the star's position uncertainty at jd_tt across the track
  double sigma_km = NAN;              // the same at the asteroid's distance
  double star_sigma_along_mas = NAN;  // the star's position uncertainty at jd_tt along the track

  // Size, brightness and the orbit's uncertainty: filled by the uncertainty library
  // (uncertainty/eventsigma.h) from the run's orbit sidecar; unknown values NaN.
  double diameter_km = NAN;
  std::string diameter_source = "none";  // list, estimated, given or none
  double ast_vmag = NAN;                 // the asteroid's V magnitude (H, G system)
  double combined_mag = NAN;             // star (V) and asteroid together
  double mag_drop = NAN;                 // asteroid alone minus star and asteroid together
  double orbit_sigma_along_mas = NAN, orbit_sigma_across_mas = NAN;  // the orbit's 1-sigma on the sky
  double orbit_sigma_along_km = NAN, orbit_sigma_across_km = NAN;    // the same at the asteroid's distance
  double orbit_sigma_time_s = NAN;       // along over the apparent speed
  std::string orbit_sigma_source = "none";  // covariance, ceu or none
  double path_sigma_km = NAN;            // star and orbit across the track, in quadrature (fundamental plane)
  double time_sigma_s = NAN;             // star and orbit along the track as a time, in quadrature

  // Circumstances.
  double sun_elong_deg = NAN;   // of the asteroid
  double moon_sep_deg = NAN;    // Moon to asteroid
  double moon_illum = NAN;      // illuminated fraction of the Moon, 0 to 1

  // The nearest other catalog star within 10 arcsec of the star (Gaia zones), blank name if none.
  std::string neighbour;
  double neighbour_sep_arcsec = NAN;
  float neighbour_g = NAN;
};

// Solves events for one run folder's inputs. Holds the interpolated track; the readers of inputs are
// used and not copied.
class PreciseSolver {
 public:
  explicit PreciseSolver(RunInputs& inputs, int order = AsteroidTrack::default_order);

  // Solves event n (1 to events().size()). Throws RunEnd (file_error) when the event's star cannot
  // be read from its catalog, or when the event lies outside the ephemeris points.
  PreciseEvent solve(int32_t n);
  // Whether event n's instant (the report's) lies within the ephemeris points, so that solve(n)
  // can interpolate the track about it.
  bool in_track(int32_t n) const;

  // The star of event n with its catalog records (and sidecar).
  EventStar star_of(int32_t n);

  // The star's direction at jd_tt, unit vector ICRF, place brought to the instant (no deflection).
  void star_direction(const EventStar& star, double jd_tt, double u[3]);

  // UTC Julian date of a TT instant (ET minus UT of the program's tables).
  double utc_of(double jd_tt);

  const AsteroidTrack& track() const { return track_; }
  RunInputs& inputs() { return in_; }

  // Whether the Sun's light deflection is applied (the default); off, to measure what it does.
  void set_deflection(bool on) { deflection_ = on; }

 private:
  // The report's instant of the event of record rec: its apul.dat record's (the last of its star at
  // that time: the latest run's), else the time of events.tem; and that record's separation of the
  // star and the asteroid (mas) into report_sep_mas when given and there is one.
  double report_instant(const EventListRecord& rec, double* report_sep_mas) const;

  void find_neighbour(PreciseEvent& ev);
  // star_direction with the Earth's barycentric position at jd_tt given (AU).
  void star_place(const EventStar& star, double jd_tt, const double earth_bary[3], double u[3]);
  RunInputs& in_;
  std::unique_ptr<StarFiles> own_stars_;
  StarFiles* stars_ = nullptr;
  std::unordered_map<std::string, std::vector<size_t>> appulses_of_;  // apul.dat's records by star (catcode, name)
  AsteroidTrack track_;
  bool deflection_ = true;
};

// A catalog star near another one.
struct Neighbour {
  std::string name;        // "zzzz:nnnnnnnn", as the report names Gaia stars
  double sep_arcsec = NAN; // from the place searched about, both at their catalog epochs
  float g = NAN;
};

// The nearest Gaia star within radius_arcsec of (ra_deg, dec_deg) in the zone files under dir
// (prefix as GAIA_CAT gives it), record self_record of zone self_zone left out; nothing when none
// is that near. Missing zone files hold no stars.
std::optional<Neighbour> nearest_gaia_star(const std::string& dir, double ra_deg, double dec_deg, double radius_arcsec,
                                           int32_t self_zone, int64_t self_record);
// The same in the zone files of stars (opened once for every search).
std::optional<Neighbour> nearest_gaia_star(StarFiles& stars, double ra_deg, double dec_deg, double radius_arcsec,
                                           int32_t self_zone, int64_t self_record);

// ISO 8601 text of a UTC Julian date, rounded to the millisecond: "YYYY-MM-DDThh:mm:ss.sssZ".
std::string iso_utc(double jd_utc);

// Separation (radians) and position angle (radians, north through east, [0, 2 pi)) of the
// direction b seen from a, both unit vectors.
double separation(const double a[3], const double b[3]);
double position_angle(const double a[3], const double b[3]);
