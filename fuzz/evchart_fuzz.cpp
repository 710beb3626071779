// evchart's readers: the asteroid ephemeris (the input's first part) and the event list or the
// appulse file (the second part, after a line "--"; the first byte of the input picks which),
// drawn without the star field.
#include "tool_main.h"
#include "harness.h"

#define main evchart_main
#include "../tools/evchart.cpp"
#undef main

KESTU_FUZZ_TARGET(evchart) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz::write(fuzz::file("ephem.tem"), fuzz::part(rest, 0));
  fuzz::write(fuzz::file("events.tem"), fuzz::part(rest, 1));
  const char* source = data[0] % 2 ? "--apul" : "--events";
  fuzz::Quiet quiet;
  return fuzz::guarded([&] {
    run_tool_main(evchart_main, {"evchart", "--ephem", fuzz::file("ephem.tem"), source, fuzz::file("events.tem"),
                                 "--no-stars", "-o", fuzz::file("chart.svg")});
  });
}
