// Writing an asteroid ephemeris (the layout of ephem.tem) from an orbit: the header, a line
// saying what wrote the file, and the geocentric astrometric places at equal steps.
#pragma once
#include <string>
#include <vector>

#include "formats/ephemfile.h"
#include "orbit/orbit.h"
#include "orbit/physical.h"

struct EphemerisSpec {
  std::string name;       // asteroid name, 25 characters at most
  char fdisp = 'O';       // print disposition letter
  double jd0 = 0.0;       // first point, Julian date (TDB)
  long points = 0;        // number of points
  double step = 0.25;     // days between points
  double diameter = 0.0;  // km
  std::string iden;       // identification (record 3), 80 characters at most
  std::string ref;        // reference (record 3), 7 characters at most
  std::string record1;    // text of record 1 (not read by the program), 83 characters at most
};

// The name ephem.tem gives an asteroid of the elements' name: "1 Ceres (A801 AA)" as the tables
// write it becomes "(1) Ceres", other names stay; cut to 25 bytes at a UTF-8 character boundary.
std::string ephemeris_name(const std::string& elements_name);

// What mkephem's options choose for one asteroid's files.
struct EphemerisOptions {
  std::string name;                // "" for ephemeris_name(el.name)
  char fdisp = 'O';
  double albedo = kDefaultAlbedo;  // for a diameter estimated from H when the list gives no albedo
  double diameter = -1.0;          // km, 0 or more to replace the list's (or the estimate)
  ForceModel forces;
  long asteroids = -1;             // the perturbing asteroids the orbit feels; -1 when none are modelled
};

// The header of an asteroid's ephem.tem as mkephem writes it: name, points, the diameter of its
// orbit sidecar, the identification of the elements and record 1 naming the forces.
EphemerisSpec ephemeris_spec(const Elements& el, double jd0, double step, long points, const EphemerisOptions& o);
// The text of the orbit sidecar beside it.
std::string ephemeris_sidecar_text(const Elements& el, const EphemerisOptions& o);
// The perturbing asteroids of list that el feels: all but its own number.
long perturbers_felt(const std::vector<Perturber>& list, const Elements& el);

// Writes the ephemeris file at path in place (callers wanting a temporary name give one): the
// header of spec, H and G of the elements, and the points.
void write_ephemeris_file(const std::string& path, const EphemerisSpec& spec, const Elements& el,
                          const std::vector<EphemPoint>& points);
// Writes ephem.tem at out and its orbit sidecar (orbit_sidecar_path(out)), each complete under a
// temporary name before either is renamed, so that a failure leaves neither.
void write_ephemeris_outputs(const std::string& out, const EphemerisSpec& spec, const Elements& el,
                             const std::vector<EphemPoint>& points, const std::string& sidecar_text);

// The perturbing asteroids of a list of elements: every asteroid of kPerturberNumbers that the
// list holds and whose mass k has, except the asteroid numbered self (an asteroid does not
// perturb itself). missing receives the numbers left out, comma-separated.
std::vector<Perturber> select_perturbers(const std::vector<Elements>& list, const DeConstants& k, long self,
                                         std::string& missing);
