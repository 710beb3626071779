// The precise events of a run folder as evprecise writes them.
#include "uncertainty/preciserun.h"

#include "precise/output.h"
#include "shared/failure.h"
#include "uncertainty/eventsigma.h"

namespace {

// The asteroid's name in ephem.tem's header, without the blanks that fill it.
std::string header_name(const EphemHeader& h) {
  std::string s(h.name, sizeof h.name);
  const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

PreciseRunText precise_run_text(const std::string& folder, PreciseContext& context, const PreciseRunOptions& options) {
  PreciseRunText out;
  precise_run_text(folder, context, options, out);
  return out;
}

void precise_run_text(const std::string& folder, PreciseContext& context, const PreciseRunOptions& options,
                      PreciseRunText& out) {
  out.text.clear();
  out.warning.clear();
  out.rows.clear();
  RunInputs in = load_run_inputs(folder, context);
  const long count = static_cast<long>(in.events.size());
  std::vector<long> wanted = options.events;
  for (long n : wanted)
    if (n < 1 || n > count)
      file_error(folder.empty() || folder == "." ? "events.tem" : folder + "/events.tem",
                 "there is no event " + std::to_string(n) + " (it holds " + std::to_string(count) + ")");
  const bool every = wanted.empty();
  if (every)
    for (long n = 1; n <= count; ++n) wanted.push_back(n);

  PreciseSolver solver(in, options.order);
  std::vector<PreciseEvent> solved;
  solved.reserve(wanted.size());
  // Of every event, those whose instant lies beyond the ephemeris points (an approach the run found
  // just past its first or last point) get no row: the track cannot be interpolated there. An event
  // named alone is an error.
  std::vector<long> beyond;
  for (long n : wanted) {
    if (every && !solver.in_track(static_cast<int32_t>(n))) {
      beyond.push_back(n);
      continue;
    }
    solved.push_back(solver.solve(static_cast<int32_t>(n)));
  }
  // size, brightness and the orbit's uncertainty: the orbit is carried once over every event
  EventUncertainty unc(in, run_asteroid_facts(folder, header_name(in.header), options.orbit_list));
  unc.apply(solved);

  out.warning = unc.warning();
  if (!beyond.empty()) {
    std::string list;
    for (size_t k = 0; k < beyond.size() && k < 10; ++k) list += (k ? ", " : "") + std::to_string(beyond[k]);
    if (beyond.size() > 10) list += " and " + std::to_string(beyond.size() - 10) + " more";
    out.warning += (out.warning.empty() ? "" : "; ") + std::string(beyond.size() == 1 ? "event " : "events ") + list +
                   " of events.tem: the time lies outside the ephemeris points; no row written";
  }
  out.text.reserve(solved.size() * 1280);
  if (!options.json) out.text += precise_csv_header() + "\n";
  if (options.json && options.rows) out.rows.resize(solved.size());
  for (size_t k = 0; k < solved.size(); ++k) {
    const PreciseEvent& ev = solved[k];
    out.text += options.json ? precise_json_line(ev, options.rows ? &out.rows[k] : nullptr) : precise_csv_row(ev);
    out.text += "\n";
  }
}
