// The outputs of one asteroid's run as the batch loads them: the report tavolmink.out, the
// precise values precise.jsonl, the event list events.tem and the appulses apul.dat (where a
// separation too wide for the report is taken from), in that order (parts after a line "--").
// Reading them either gives rows whose separations are numbers and whose further
// precise values lie in their columns' ranges, or throws BatchError.
#include <cmath>
#include <cstdlib>
#include <string>

#include "batch/error.h"
#include "batch/events.h"
#include "harness.h"

KESTU_FUZZ_TARGET(batch_run) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  fuzz::write(fuzz::file("tavolmink.out"), fuzz::part(all, 0));
  fuzz::write(fuzz::file("precise.jsonl"), fuzz::part(all, 1));
  fuzz::write(fuzz::file("events.tem"), fuzz::part(all, 2));
  fuzz::write(fuzz::file("apul.dat"), fuzz::part(all, 3));
  fuzz::Quiet quiet;
  try {
    const auto& cols = precise_extra_columns();
    for (const EventRow& r : read_run_events(fuzz::folder())) {
      if (r.extra.size() != cols.size() || !std::isfinite(r.sep_arcsec)) std::abort();
      for (size_t k = 0; k < cols.size(); ++k) {
        if (!r.extra[k] || cols[k].text) continue;
        double v = std::strtod(r.extra[k]->c_str(), nullptr);
        if (!(v >= cols[k].lo && v <= cols[k].hi)) std::abort();
      }
    }
  } catch (const BatchError&) {
  }
  return 0;
}
