// The Gaia archive CSV that gaia2zones reads, converted to zone files.
#include "tool_main.h"
#include "harness.h"

#define main gaia2zones_main
#include "../tools/gaia2zones.cpp"
#undef main

KESTU_FUZZ_TARGET(gaia_csv) {
  std::string in = fuzz::file("gaia.csv");
  fuzz::write(in, std::string_view(reinterpret_cast<const char*>(data), size));
  std::string out = fuzz::file("zones");
  mkdir(out.c_str(), 0755);
  fuzz::Quiet quiet;
  return fuzz::guarded([&] {
    run_tool_main(gaia2zones_main, {"gaia2zones", "--out", out, "--tmpdir", fuzz::folder(), in});
  });
}
