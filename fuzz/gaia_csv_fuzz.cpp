// The Gaia archive CSV that gaia2zones reads, converted to zone files. Every input is read and
// converted into the tool's scratch runs; one input in eight (by its length) goes through the
// whole tool, which also writes the 90 zone file pairs (270 files, most of an input's time).
#include "tool_main.h"
#include "harness.h"

#define main gaia2zones_main
#include "../tools/gaia2zones.cpp"
#undef main

KESTU_FUZZ_TARGET(gaia_csv) {
  std::string in = fuzz::file("gaia.csv");
  fuzz::write(in, std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Quiet quiet;
  if (size % 8 != 0) return fuzz::guarded([&] {
    Converter c(fuzz::folder());
    c.read(in);
  });
  std::string out = fuzz::file("zones");
  mkdir(out.c_str(), 0755);
  return fuzz::guarded([&] {
    run_tool_main(gaia2zones_main, {"gaia2zones", "--out", out, "--tmpdir", fuzz::folder(), in});
  });
}
