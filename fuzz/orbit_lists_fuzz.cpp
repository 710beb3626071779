// The orbit lists (astorb.dat, the JSON of the JPL Small-Body Database, OEF 2.0, CSV, MPCORB),
// recognised by content: every record read, the sidecar of each usable one written and read
// back, and the batch's reading of the same file.
#include <string>

#include "batch/elements.h"
#include "formats/orbitsidecar.h"
#include "harness.h"
#include "orbit/lists.h"
#include "orbit/physical.h"

KESTU_FUZZ_TARGET(orbit_lists) {
  std::string path = fuzz::file("list.dat");
  fuzz::write(path, std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Quiet quiet;
  fuzz::guarded([&] {
    OrbitListReader in(path);
    ListRecord r;
    while (in.next(r)) {
      if (!r.error.empty()) continue;
      OrbitSidecar s = make_orbit_sidecar(r.el);
      // a usable record makes a sidecar that passes its own checks and reads back
      if (!orbit_sidecar_problem(s).empty()) continue;  // names the sidecar refuses (control characters)
      std::string side = fuzz::file("list.orb");
      write_orbit_sidecar(side, s);
      OrbitSidecar back = read_orbit_sidecar(side);
      if (back.kepler != s.kepler || back.covariance != s.covariance) __builtin_trap();
    }
  });
  fuzz::guarded([&] { read_asteroids(path); });
  return 0;
}
