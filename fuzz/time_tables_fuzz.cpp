// The leap-second table and the Delta T polynomials: the input holds both, parted by a line "--".
// ET - UT is asked in the polynomial, early-UTC and leap-second regimes (the last two need the
// planetary file, absent here: that error is a normal outcome).
#include <string>

#include "ephem/jplsub.h"
#include "harness.h"
#include "time/etut8.h"

KESTU_FUZZ_TARGET(time_tables) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  fuzz::write(fuzz::file("leapsec.dat"), fuzz::part(all, 0));
  fuzz::write(fuzz::file("polynomials.dat"), fuzz::part(all, 1));
  fuzz::Quiet quiet;
  // One reader of the tables per input, asked at every date: a table refused at the first date is
  // refused again at the others.
  JplReader jpl(fuzz::file("absent-de.bin"), 1);
  TimeScales ts(jpl, fuzz::file("leapsec.dat"), fuzz::file("polynomials.dat"));
  for (double jd : {2378496.5, 2415020.5, 2437665.5, 2451545.0, 2460000.5, 1e300, -1e300})
    fuzz::guarded([&] { ts.etut8(jd); });
  return 0;
}
