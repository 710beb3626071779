#include "batch/shared_engine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>

#include "batch/error.h"
#include "batch/events.h"
#include "batch/lock.h"
#include "batch/worker.h"
#include "driver/run.h"
#include "driver/searches.h"
#include "ephem/byteorder.h"
#include "ephem/jplsub.h"
#include "orbit/ephemwriter.h"
#include "orbit/group.h"
#include "orbit/lists.h"
#include "orbit/orbit.h"
#include "precise/context.h"
#include "shared/failure.h"
#include "shared/paths.h"
#include "shared/resident.h"
#include "uncertainty/preciserun.h"

namespace fs = std::filesystem;

namespace {

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A value as the process engine hands it to mkephem on its command line, and mkephem reads it back.
double as_passed(double v) { return std::strtod(batch_number(v).c_str(), nullptr); }

// A message as the programs give it when run in the asteroid's folder: its files named without
// the folder.
std::string in_own_folder(const std::string& dir, std::string text) {
  const std::string prefix = dir + "/";
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) text.erase(at, prefix.size());
  return text;
}

// What mkephem is given by the process engine (--start, --step, --points, --albedo, -o ephem.tem
// elements.txt): the elements of the asteroid's elements.txt (the record alone, so that no other
// asteroid of the list perturbs it) and the options.
struct EphemerisJob {
  Elements el;
  EphemerisOptions opts;
};

struct Member {
  const AsteroidEntry* entry = nullptr;
  std::string dir;
  std::unique_ptr<FileLock> lock;
  AsteroidResult r;
  bool open = false;  // its run is in progress
  std::string answers;
  std::FILE* in = nullptr;
  std::FILE* terminal = nullptr;
  std::unique_ptr<RunSession> session;
  double own_seconds = 0.0;
  const EphemerisJob* job = nullptr;

  ~Member() {
    session.reset();
    if (in) std::fclose(in);
    if (terminal) std::fclose(terminal);
  }
};

// The elements and options of a member, or the failure worded as the process engine words
// mkephem's.
std::string ephemeris_job(const Member& m, const BatchParams& p, const DeConstants& k, EphemerisJob& job) {
  try {
    ElementsList whole = read_elements_list(m.dir + "/elements.txt");
    job.el = pick_object(whole, "", "elements.txt");
    job.opts.albedo = as_passed(p.albedo);
    job.opts.forces = ForceModel{true, true};
    if (k.asteroids_found > 0) {
      std::string missing;
      job.opts.asteroids = static_cast<long>(select_perturbers(whole.usable, k, asteroid_number(job.el.name), missing).size());
    }
    return "";
  } catch (const std::exception& e) {
    return std::string("mkephem (exit status 1): mkephem: ") + e.what();
  }
}

using DoneFn = std::function<void(const AsteroidEntry&, const std::optional<AsteroidResult>&, const std::string&,
                                  std::vector<EventRow>*)>;

// Files a member of a group holds open while its run is in progress (ephem.tem, the report,
// events.tem, apul.dat and its appended records, the terminal text, the folder's lock), and those
// the group holds besides (the zone files, their mappings and sidecars, HIP2, the DE file).
constexpr long kFilesPerMember = 8;
constexpr long kFilesOfTheGroup = 512;

// The members a group may hold at once within the limit of open files, the soft limit raised to
// the hard one first.
size_t members_at_once() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 64;
  if (r.rlim_cur < r.rlim_max) {
    rlimit up = r;
    up.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &up) == 0) r = up;
  }
  const long limit = r.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(std::min<rlim_t>(r.rlim_cur, 1L << 20));
  return static_cast<size_t>(std::max(1L, (limit - kFilesOfTheGroup) / kFilesPerMember));
}

// The searches and the precise events read the catalog through the zone files' mappings. A group's
// members cross much the same stretches of it, at different times, so the pages read stay mapped
// while the worker's resident memory is under this; past it (or when it cannot be told) the pages
// the searches of the last two window instants did not read, and those of the precise events of the
// members before, are given back to the system.
constexpr int64_t kKeepResident = int64_t{1} << 30;

void run_part(const BatchFolder& folder, const BatchParams& p, const AsteroidEntry* first, const AsteroidEntry* last,
              const DoneFn& done, GroupTimes& t, const IndexStore* store);

}  // namespace

void run_group(const BatchFolder& folder, const BatchParams& p, const std::vector<AsteroidEntry>& group, const DoneFn& done,
               GroupTimes* times, const IndexStore* store) {
  GroupTimes local;
  GroupTimes& t = times ? *times : local;
  // a group larger than the open files allow is computed in parts, one after another
  const size_t part = members_at_once();
  for (size_t i = 0; i < group.size(); i += part)
    run_part(folder, p, group.data() + i, group.data() + std::min(group.size(), i + part), done, t, store);
  t.asteroids += static_cast<long>(group.size());
}

namespace {

void run_part(const BatchFolder& folder, const BatchParams& p, const AsteroidEntry* first, const AsteroidEntry* last,
              const DoneFn& done, GroupTimes& t, const IndexStore* store) {
  double c0 = cpu_now();
  // The data settings of the batch, as the process engine gives them to its programs.
  if (p.kestu_data.empty()) unsetenv("KESTU_DATA");
  else setenv("KESTU_DATA", p.kestu_data.c_str(), 1);
  setenv("GAIA_CAT", p.gaia_cat.c_str(), 1);

  std::vector<std::unique_ptr<Member>> members;
  auto finish = [&](Member& m, const std::string& state, int status, const std::string& msg, long events,
                    std::vector<EventRow>* rows = nullptr) {
    m.session.reset();
    m.open = false;
    m.r.state = state;
    m.r.exit_status = status;
    m.r.message = msg;
    m.r.events = events;
    m.r.seconds = m.r.mkephem_seconds + m.r.program_seconds + m.own_seconds;
    m.r.finished = result_stamp();
    folder.save_result(m.entry->key, m.r);
    done(*m.entry, m.r, "", rows);
    m.lock.reset();
  };
  for (const AsteroidEntry* ep = first; ep != last; ++ep) {
    const AsteroidEntry& e = *ep;
    auto m = std::make_unique<Member>();
    m->entry = &e;
    m->dir = folder.asteroid_dir(e.key);
    std::error_code ec;
    fs::create_directories(m->dir, ec);
    if (ec) throw BatchError(m->dir + ": cannot create the folder (" + ec.message() + ")");
    try {
      m->lock = std::make_unique<FileLock>(m->dir + "/worker.lock", m->dir, "another worker of this asteroid");
    } catch (const LockBusy& busy) {
      done(e, std::nullopt, busy.what(), nullptr);
      continue;
    }
    folder.clear_result(e.key);
    for (const char* f : {"ephem.tem", "ephem.orb", "tavolmink.out", "events.tem", "apul.dat", "terminal.txt", "errors.txt",
                          "mkephem.txt", "answers.txt", "precise.jsonl", "precise.txt", "worker.pid"})
      fs::remove(fs::path(m->dir) / f, ec);
    if (!e.error.empty()) {
      finish(*m, "failed", -1, e.error, 0);
      continue;
    }
    members.push_back(std::move(m));
  }
  t.other += cpu_now() - c0;
  if (members.empty()) return;

  // 1. The ephemerides, integrated together (each member's files are mkephem's for it alone).
  c0 = cpu_now();
  {
    RunParams rp;
    whichhost(rp.hosttype);
    const std::string de_path = de440_path();
    std::unique_ptr<JplReader> de;
    DeConstants k{};
    std::string de_failure;
    try {
      de = std::make_unique<JplReader>(de_path, rp.hosttype);
      k = de_constants(*de, de_path);
    } catch (const std::exception& err) {
      de_failure = std::string("mkephem (exit status 1): mkephem: ") + err.what();
    }
    const double jd0 = as_passed(p.jd0()), step = as_passed(p.step);
    const long points = p.points();
    std::vector<EphemerisJob> jobs(members.size());
    std::vector<Member*> by_index;
    std::unique_ptr<EphemerisGroup> eph;
    if (de_failure.empty()) eph = std::make_unique<EphemerisGroup>(*de, k, ForceModel{true, true}, std::vector<Perturber>{}, jd0, step, points);
    for (size_t i = 0; i < members.size(); ++i) {
      Member& m = *members[i];
      std::string why = de_failure.empty() ? ephemeris_job(m, p, k, jobs[i]) : de_failure;
      if (why.empty()) {
        const double* span = de->header().span;
        why = uncovered_span(jobs[i].el, jd0, step, points, k.c, span[0], span[1], de_path);
        if (!why.empty()) why = "mkephem (exit status 1): mkephem: " + why;
      }
      if (!why.empty()) {
        finish(m, "failed", 1, why, 0);
        continue;
      }
      eph->add(jobs[i].el, ephemeris_spec(jobs[i].el, jd0, step, points, jobs[i].opts));
      by_index.push_back(&m);
      m.job = &jobs[i];
    }
    if (eph && eph->size() > 0) {
      eph->run([&](const MemberResult& r) {
        Member& m = *by_index[r.index];
        std::string why;
        if (!r.error.empty()) {
          why = "mkephem (exit status 1): mkephem: " + r.error;
        } else {
          try {
            write_ephemeris_outputs(m.dir + "/ephem.tem", *r.spec, *r.el, r.points, ephemeris_sidecar_text(*r.el, m.job->opts));
          } catch (const std::exception& err) {
            why = std::string("mkephem (exit status 1): mkephem: ") + err.what();
          }
        }
        if (!why.empty()) finish(m, "failed", 1, why, 0);
        else m.open = true;
      });
    }
    const double each = (cpu_now() - c0) / static_cast<double>(std::max<size_t>(1, members.size()));
    for (auto& m : members) m->r.mkephem_seconds = each;
  }
  t.ephemerides += cpu_now() - c0;

  // 2. The runs, window by window in step.
  c0 = cpu_now();
  std::unique_ptr<SharedSearches> searches;
  auto fail_run = [&](Member& m, const std::string& out_line, const std::string& err_line, int status) {
    m.session.reset();
    if (m.terminal) {
      if (!out_line.empty()) std::fprintf(m.terminal, "%s\n", in_own_folder(m.dir, out_line).c_str());
      std::fclose(m.terminal);
      m.terminal = nullptr;
    }
    if (!err_line.empty()) write_file_atomic(m.dir + "/errors.txt", in_own_folder(m.dir, err_line) + "\n");
    std::string why = last_line(m.dir + "/errors.txt", 300);
    if (why.empty()) why = last_line(m.dir + "/terminal.txt", 300);
    finish(m, "failed", status, "tavolmink_faint (exit status " + std::to_string(status) + "): " + why, 0);
  };
  auto guarded = [&](Member& m, const std::function<void()>& body) {
    double s0 = cpu_now();
    try {
      body();
    } catch (const RunEnd& e) {
      m.r.program_seconds += cpu_now() - s0;
      switch (e.channel()) {
        case RunEnd::Channel::StopLine: fail_run(m, "", std::string("STOP ") + e.what(), e.status()); break;
        case RunEnd::Channel::StdoutLine: fail_run(m, e.what(), "", e.status()); break;
        case RunEnd::Channel::Diagnostic: fail_run(m, "", std::string("tavolmink_faint: ") + e.what(), e.status()); break;
      }
      return;
    } catch (const std::exception& e) {
      m.r.program_seconds += cpu_now() - s0;
      fail_run(m, "", std::string("tavolmink_faint: ") + e.what(), 1);
      return;
    }
    m.r.program_seconds += cpu_now() - s0;
  };
  for (auto& mp : members) {
    Member& m = *mp;
    if (!m.open) continue;
    m.answers = batch_number(p.limmag) + "\n" + p.minsep + "\n";
    m.in = fmemopen(m.answers.data(), m.answers.size(), "r");
    m.terminal = std::fopen((m.dir + "/terminal.txt").c_str(), "w");
    if (!m.in || !m.terminal) {
      fail_run(m, "", "tavolmink_faint: " + m.dir + "/terminal.txt: cannot be written (" + std::strerror(errno) + ")", 1);
      continue;
    }
    guarded(m, [&] {
      RunSetup setup;
      setup.in = m.in;
      setup.out = m.terminal;
      setup.folder = m.dir;
      setup.searches = [&](const RunParams& rp) {
        if (!searches) searches = std::make_unique<SharedSearches>(rp.mag, store, kKeepResident);
        return searches->for_run(rp);
      };
      setup.shell = [](const std::string&) {};  // the batch's ephemerides ask for no printing
      m.session = std::make_unique<RunSession>(setup);
    });
  }
  for (bool more = true; more;) {
    more = false;
    for (auto& mp : members) {
      Member& m = *mp;
      if (!m.session) continue;
      guarded(m, [&] {
        if (m.session->step()) more = true;
      });
    }
  }
  std::vector<Member*> ran;
  for (auto& mp : members) {
    Member& m = *mp;
    if (!m.session) continue;
    guarded(m, [&] {
      m.session->finish();
      m.session.reset();
      if (std::fclose(m.terminal) != 0) {
        m.terminal = nullptr;
        file_error(m.dir + "/terminal.txt", "write error");
      }
      m.terminal = nullptr;
      ran.push_back(&m);
    });
  }
  if (searches) t.index_blocks += searches->catalog().index_blocks_made();
  searches.reset();
  t.scan += cpu_now() - c0;

  // 3. The events read back and their precise values (evprecise's, on readers shared by the
  // group); the markers.
  std::unique_ptr<PreciseContext> precise;
  PreciseRunText solved;  // its text's room kept from one member to the next
  for (Member* mp : ran) {
    Member& m = *mp;
    // The process engine reads the run's events back, then (when there are any) runs evprecise and
    // reads them again with precise.jsonl, which it removes when they cannot be read together.
    // Here they are read once, after the precise values, and again without them only when that
    // fails: the outcome and the messages are the same.
    double s0 = cpu_now();
    std::error_code ec;
    const bool any = fs::file_size(m.dir + "/events.tem", ec) > 0 && !ec;
    std::string note;
    // the rows of precise.jsonl as its reader would read them back, when it was written
    std::optional<std::vector<PreciseRow>> written;
    if (any) {
      try {
        if (!precise) precise = std::make_unique<PreciseContext>();
        PreciseRunOptions with_rows;
        with_rows.rows = true;
        precise_run_text(m.dir, *precise, with_rows, solved);
        const int64_t resident = resident_bytes();
        if (resident < 0 || resident >= kKeepResident) precise->stars().release_pages();
        write_file_atomic(m.dir + "/precise.jsonl", solved.text);
        written = std::move(solved.rows);
      } catch (const RunEnd& err) {
        note = "evprecise (exit status " + std::to_string(err.status() == 0 ? 1 : err.status()) +
               "): evprecise: " + in_own_folder(m.dir, err.what());
      } catch (const std::exception& err) {
        note = "evprecise (exit status 1): evprecise: " + in_own_folder(m.dir, err.what());
      }
    }
    double s1 = cpu_now();
    t.precise += s1 - s0;
    std::vector<EventRow> rows;
    try {
      rows = read_run_events(m.dir, written ? &*written : nullptr);
    } catch (const BatchError& err) {
      const bool with_precise = fs::exists(m.dir + "/precise.jsonl", ec);
      fs::remove(fs::path(m.dir) / "precise.jsonl", ec);
      try {
        if (!with_precise) throw;
        rows = read_run_events(m.dir);
        note = err.what();
      } catch (const BatchError& alone) {
        m.own_seconds += cpu_now() - s0;
        t.other += cpu_now() - s1;
        finish(m, "failed", 1, alone.what(), 0);
        continue;
      }
    }
    if (!note.empty()) {
      fs::remove(fs::path(m.dir) / "precise.jsonl", ec);
      note += "; precise columns left empty";
    }
    m.own_seconds += cpu_now() - s0;
    finish(m, "done", 0, note, static_cast<long>(rows.size()), &rows);
    t.other += cpu_now() - s1;
  }
}

}  // namespace

namespace {

// Heliocentric ecliptic longitude and latitude (degrees) of the two-body orbit of el at jd: the
// mean anomaly carried at the mean motion of a, the place from elements_state (equatorial,
// turned back to the ecliptic).
bool sky_place(const Elements& el, double jd, double& lon, double& lat) {
  if (!(el.a > 0.0) || !(el.e >= 0.0 && el.e < 1.0) || !std::isfinite(el.epoch)) return false;
  constexpr double gms = 0.01720209895 * 0.01720209895;  // the Gaussian constant squared, AU^3/day^2
  Elements at = el;
  at.ma = el.ma + std::sqrt(gms / (el.a * el.a * el.a)) * (jd - el.epoch) * 180.0 / M_PI;
  const std::array<double, 6> x = elements_state(at, gms);
  const double eps = 84381.448 / 3600.0 * M_PI / 180.0, c = std::cos(eps), s = std::sin(eps);
  const double ex = x[0], ey = c * x[1] + s * x[2], ez = -s * x[1] + c * x[2];
  lon = std::fmod(std::atan2(ey, ex) * 180.0 / M_PI + 360.0, 360.0);
  lat = std::atan2(ez, std::hypot(ex, ey)) * 180.0 / M_PI;
  return std::isfinite(lon) && std::isfinite(lat);
}

}  // namespace

void order_for_groups(const BatchFolder& folder, double jd, std::vector<AsteroidEntry>& asteroids) {
  struct Keyed {
    bool known;
    int band;
    double lon;
    size_t at;
  };
  std::vector<Keyed> keys;
  keys.reserve(asteroids.size());
  for (size_t k = 0; k < asteroids.size(); ++k) {
    Keyed key{false, 0, 0.0, k};
    try {
      ElementsList list = read_elements_list(folder.asteroid_dir(asteroids[k].key) + "/elements.txt");
      double lat = 0.0;
      if (list.usable.size() == 1 && sky_place(list.usable[0], jd, key.lon, lat)) {
        key.known = true;
        key.band = static_cast<int>(std::floor((lat + 90.0) / 4.0));
      }
    } catch (const std::exception&) {
      // the run of the asteroid tells why its elements cannot be read
    }
    keys.push_back(key);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.known != b.known) return a.known;
    if (!a.known) return false;
    if (a.band != b.band) return a.band < b.band;
    return a.lon < b.lon;
  });
  std::vector<AsteroidEntry> ordered;
  ordered.reserve(asteroids.size());
  for (const Keyed& key : keys) ordered.push_back(std::move(asteroids[key.at]));
  asteroids = std::move(ordered);
}
