// Writing an asteroid ephemeris (the layout of ephem.tem) from an orbit: the header, a line
// saying what wrote the file, and the geocentric astrometric places at equal steps.
#pragma once
#include <string>
#include <vector>

#include "orbit/orbit.h"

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

// Writes the file at path (created or replaced in place; callers wanting a temporary name give
// one): the asteroid of elements el carried by model from the elements' epoch through every
// point; c the speed of light (AU/day). H and G come from the elements.
void write_ephemeris(const std::string& path, const EphemerisSpec& spec, const Elements& el, const OrbitModel& model,
                     double c);

// The perturbing asteroids of a list of elements: every asteroid of kPerturberNumbers that the
// list holds and whose mass k has, except the asteroid numbered self (an asteroid does not
// perturb itself). missing receives the numbers left out, comma-separated.
std::vector<Perturber> select_perturbers(const std::vector<Elements>& list, const DeConstants& k, long self,
                                         std::string& missing);
