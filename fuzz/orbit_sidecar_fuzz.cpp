// The orbit sidecar beside ephem.tem (X.orb): read, and what is read written and read again.
#include <string>

#include "formats/orbitsidecar.h"
#include "harness.h"

KESTU_FUZZ_TARGET(orbit_sidecar) {
  std::string path = fuzz::file("ephem.orb");
  fuzz::write(path, std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Quiet quiet;
  return fuzz::guarded([&] {
    OrbitSidecar s = read_orbit_sidecar(path);
    std::string again = fuzz::file("again.orb");
    write_orbit_sidecar(again, s);
    if (format_orbit_sidecar(read_orbit_sidecar(again)) != format_orbit_sidecar(s)) __builtin_trap();
  });
}
