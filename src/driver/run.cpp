// The run driver: start-up, the files of the run, the heading, the scan, the end line and the
// print commands.
#include "driver/run.h"

#include "driver/progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/ephemfile.h"
#include "formats/eventrecords.h"
#include "driver/report.h"
#include "driver/scan.h"
#include "driver/searches.h"
#include "ephem/byteorder.h"
#include "shared/answer.h"
#include "shared/failure.h"
#include "time/calendar.h"

namespace {

std::string in_folder(const std::string& folder, const char* name) {
  if (folder.empty() || folder == ".") return name;
  return folder + "/" + name;
}

void put(std::FILE* out, const std::string& text) {
  if (std::fputs(text.c_str(), out) == EOF) file_error("standard output", "write error");
}

void flush(std::FILE* out) {
  if (std::fflush(out) != 0) file_error("standard output", "write error");
}

// The scan reads records 7 to numeph + 5; a file that does not hold them all, or a point count
// below 1 (with which the scan would read to the end of the file), is refused before any output
// is touched, with the error the scan would meet, rather than after part of the report is written.
void check_ephem_length(const DirectFile& ephem, const EphemHeader& header) {
  if (header.numeph < 1) {
    file_error(ephem.path(), "record 4: the point count numeph is " + std::to_string(header.numeph) +
                                 ", it must be at least 1");
  }
  // The scan reads records 7 to numeph + 5; with a single point it reads none beyond the header.
  const int64_t last = header.numeph >= 2 ? static_cast<int64_t>(header.numeph) + 5 : 5;
  if (ephem.records() < last) read_ephem_point(ephem, ephem.records() + 1);
}

}  // namespace

RunSession::RunSession(const RunSetup& setup) : setup_(setup) {
  RunParams& params = summary_.params;
  std::FILE* out = setup.out;

  // 1-2. Byte-order probe; the run constants and drad, hrad are set where they are declared.
  whichhost(params.hosttype);

  // 3-5. Banner and the two answers.
  put(out, "GAIA/HIP2 catalog occultation prediction program\n\n");
  put(out, "Enter limiting magnitude: ");
  flush(out);
  params.mag = read_answer(setup.in, "limiting magnitude");
  put(out, "Enter minimum separation (arcsec), <CR> for default: ");
  flush(out);
  double dminuse = read_answer(setup.in, "minimum separation");
  if (dminuse == 0.0) dminuse = default_separation;

  // 6. The report exists from here on; its old content stays until the run completes.
  report_ = std::make_unique<TextFile>(in_folder(setup.folder, "tavolmink.out"), true);

  // 7. The ephemeris must exist; without it the run ends with the report untouched.
  try {
    ephem_ = DirectFile(in_folder(setup.folder, "ephem.tem"), ephem_reclen, DirectFile::Mode::Read);
  } catch (const RunEnd&) {
    flush(out);
    stop_after_line("Data file ephem.tem not found", kExitNoEphemeris);
  }
  ephem_.hold();  // the scan reads every point, some twice

  // 8-9. Header records 2 to 5 and the start date.
  header_ = read_ephem_header(ephem_);
  if (!(header_.jd0 >= min_calendar_jd && header_.jd0 < max_calendar_jd)) {
    file_error(ephem_.path(), "record 4: start time jd0 " + std::to_string(header_.jd0) +
                                  " is not a date of the years 1 to 9999");
  }
  start_ = CalDate::of(header_.jd0);
  check_ephem_length(ephem_, header_);

  // 10-12. events.tem is written whole: a completed run that reports no event leaves it empty
  // rather than holding the events of an earlier run. apul.dat only grows, by the whole records of
  // completed runs: its last record is checked now, and a torn one (a run killed while appending)
  // is cut off when this run's records are appended. Until the run completes, the report,
  // events.tem and apul.dat keep what the last completed run left.
  events_ = std::make_unique<SequentialFile>(in_folder(setup.folder, "events.tem"), SequentialFile::Mode::Replace);
  apul_ = std::make_unique<SequentialFile>(in_folder(setup.folder, "apul.dat"), SequentialFile::Mode::AppendWhole,
                                           static_cast<int32_t>(AppulseRecord::length));

  // 13-15. Heading block.
  writer_ = std::make_unique<ReportWriter>(*report_, out, *events_);
  writer_->heading(header_.name, start_, params.mag);

  // 16-17. Searches and scan. The window's candidates and events are held in memory: no scratch
  // file is made.
  search_ = setup.searches(params);
  const int32_t windows = header_.numeph >= 2 ? (header_.numeph - 2) / 10 : 0;
  progress_ = std::make_unique<Progress>(setup.progress, windows);
  ctx_ = std::make_unique<ScanContext>(ScanContext{params, header_, dminuse, ephem_, *search_, *apul_, *writer_, progress_.get()});
  scanner_ = std::make_unique<Scanner>(*ctx_);
}

RunSession::~RunSession() = default;

bool RunSession::step() { return scanner_->step(); }

RunSummary RunSession::finish() {
  std::FILE* out = setup_.out;
  while (scanner_->step()) {
  }
  const ScanResult& result = scanner_->result();
  progress_->finish();
  summary_.windows = result.windows;
  summary_.restarts = result.restarts;
  summary_.events = result.events;
  summary_.records_read = search_->records_read();

  // 18. End line. When no window was completed (fewer than 11 points) the end line shows the start
  // of the ephemeris: the scan got no further than that date, and the line still reads as a date.
  TextFile& report = *report_;
  report.line("");
  report.line(end_line(result.windows > 0 ? result.end : start_));

  // 19-20. Every output takes its place before the print commands.
  scanner_.reset();
  ctx_.reset();
  search_.reset();
  // The room for apul.dat's new records is claimed first: a full disk refuses the run here, with
  // nothing of it kept. Then the report and events.tem take their places, and apul.dat grows last,
  // so that a run stopped at any moment and run again appends its records once.
  report.flush();
  events_->flush();
  if (int64_t cut = apul_->prepare(); cut > 0) {
    std::fflush(out);
    std::fprintf(stderr, "tavolmink_faint: %s: cut off a torn last record of %lld bytes (left by a run that was stopped)\n",
                 apul_->path().c_str(), static_cast<long long>(cut));
  }
  report.commit();
  events_->commit();
  apul_->commit();
  flush(out);

  // 21. Print disposition.
  if (header_.fdisp == 'P' || header_.fdisp == 'D') {
    auto shell = setup_.shell ? setup_.shell : [](const std::string& cmd) { (void)std::system(cmd.c_str()); };
    shell("mpage -o -l1 tavolmink.out");
    if (header_.fdisp == 'D') shell("rm olmink.out");
  }

  // 22. The files close with their objects.
  return summary_;
}

RunSummary run(const RunSetup& setup) {
  RunSession session(setup);
  return session.finish();
}

int run_program() {
  try {
    RunSetup setup;
    setup.searches = [](const RunParams& p) { return make_catalog_searches(p); };
    setup.progress = Progress::terminal_stderr();
    run(setup);
    std::fflush(stdout);
    return kExitOk;
  } catch (const RunEnd& end) {
    end.report("tavolmink_faint");
    return end.status();
  }
}
