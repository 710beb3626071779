// The shared engine: a group of asteroids of a batch computed in one process, the work they have in
// common done once. Each asteroid's outputs are those of the process engine (mkephem, the program
// and evprecise run in its folder), byte for byte:
//   ephem.tem, ephem.orb   the ephemerides of the group, made by one reader of the DE file
//   tavolmink.out, events.tem, apul.dat, terminal.txt
//                          the runs of the group held open side by side and stepped window by
//                          window: window k of every run is searched before window k + 1 of any,
//                          so all runs search at the same window instant (the batch's asteroids
//                          share start and step) and each Gaia star read is brought to that instant
//                          once for the group (CatalogSearch::share_places)
//   precise.jsonl          the precise events of each run, solved in this process
// and last the completion marker `result`. No process is started and no file is written per
// asteroid beyond those (no answers.txt, mkephem.txt, precise.txt or worker.pid; errors.txt only
// for a run that failed). An asteroid that fails (its elements, its ephemeris, its run) fails alone,
// with the message the process engine gives; a killed group loses only its unfinished asteroids.
#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "batch/events.h"
#include "batch/folder.h"

class IndexStore;

// CPU seconds of the stages of a group, for measurements.
struct GroupTimes {
  double ephemerides = 0.0;  // orbits integrated and ephem.tem written
  double scan = 0.0;         // the runs: searches, candidates, refinement, report files
  double precise = 0.0;      // precise events and precise.jsonl
  double other = 0.0;        // folders, locks, markers, reading the events back
  long asteroids = 0;
  long index_blocks = 0;     // blocks of the declination index the group made
};

// Computes the asteroids of group (none of them done) in this process. Calls done(entry, result, "",
// events) once each asteroid's marker is written (events: the rows of a done asteroid as
// read_run_events reads them from its folder, for loading, which done may take; nullptr for a
// failed one), and
// done(entry, nullopt, why, nullptr) for an asteroid left to another process that holds its
// folder's lock (why names it). Memory: a few hundred kilobytes per asteroid of the group
// (its run's files are open, its window's candidates held) plus the places of the Gaia stars the
// group's searches read at two window instants (36 bytes a star) and the declination index of the
// zone blocks they reached (2.4 bytes a record, kept for the group, or in store when given: the
// room shared by the workers of one machine, made before they were forked, where a block made by
// one is there for all).
void run_group(const BatchFolder& folder, const BatchParams& p, const std::vector<AsteroidEntry>& group,
               const std::function<void(const AsteroidEntry&, const std::optional<AsteroidResult>&, const std::string&,
                                        std::vector<EventRow>*)>& done,
               GroupTimes* times = nullptr, const IndexStore* store = nullptr);

// Puts the asteroids in the order the shared engine groups them: by their places on the sky at
// jd (heliocentric, ecliptic, on their two-body orbits from elements.txt in their folders), in
// bands of 4 degrees of latitude from the south and by longitude within a band, so that the
// tracks of a group cross the same stretches of the catalog and share its places and index. The
// order within a place, and of the asteroids whose elements cannot be read (last), is kept.
void order_for_groups(const BatchFolder& folder, double jd, std::vector<AsteroidEntry>& asteroids);
