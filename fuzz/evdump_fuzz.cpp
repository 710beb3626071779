// evdump's readers: the input's first byte picks the kind of file (events, appulses, ephemeris,
// zone pair with the index before a line "--", HIP2), the rest is the file.
#include "tool_main.h"
#include "harness.h"

#define main evdump_main
#include "../tools/evdump.cpp"
#undef main

KESTU_FUZZ_TARGET(evdump) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* kinds[] = {"events", "apul", "ephem", "zone", "hip2"};
  const char* names[] = {"events.tem", "apul.dat", "ephem.tem", "zone0900.cat", "hip2.cat"};
  int k = data[0] % 5;
  std::string path = fuzz::file(names[k]);
  if (k == 3) {
    fuzz::write(fuzz::file("zone0900.acc"), fuzz::part(rest, 0));
    fuzz::write(path, fuzz::part(rest, 1));
  } else {
    fuzz::write(path, rest);
  }
  fuzz::Quiet quiet;
  return fuzz::guarded([&] {
    run_tool_main(evdump_main, {"evdump", "--kind", kinds[k], path});
    run_tool_main(evdump_main, {"evdump", "--csv", path});
  });
}
