// The run of the program: start-up, the scan, the end.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "catalog/search.h"
#include "shared/params.h"
#include "shared/recfile.h"
#include "formats/ephemfile.h"
#include "driver/report.h"

// Makes the catalog searches of the run, once the answers are read (params.mag holds the limiting
// magnitude).
using SearchFactory = std::function<std::unique_ptr<StarSearch>(const RunParams& params)>;

// What a run is given: its streams, its working folder and its catalog searches.
struct RunSetup {
  std::FILE* in = stdin;    // the operator's two answers
  std::FILE* out = stdout;  // banner, prompts, copies of report lines, progress
  // Folder of ephem.tem, tavolmink.out, events.tem and apul.dat; "" or "." is the working
  // directory, and the files are then named as they stand ("ephem.tem").
  std::string folder;
  SearchFactory searches;   // required
  // Extra progress (windows done of total, events, stars read, elapsed time) for long runs, or
  // nullptr; the program passes the error stream when it is a terminal.
  std::FILE* progress = nullptr;
  // Runs one print command; by default the system's command interpreter (its result ignored), in
  // the process's working directory, whatever `folder` says.
  std::function<void(const std::string&)> shell;
};

// Counts of a run, for tests.
struct RunSummary {
  int32_t windows = 0;
  int32_t restarts = 0;
  int32_t events = 0;
  int64_t records_read = 0;  // catalog records read by the searches
  RunParams params;
};

class TextFile;
class DirectFile;
class SequentialFile;
class ReportWriter;
class Progress;
class Scanner;
struct ScanContext;

// One run held open between its windows, for callers that interleave the windows of several runs:
// the constructor does everything up to the scan (banner, answers, the files of the run, the
// heading, the searches), step() scans one window (false once none is left), finish() scans what
// is left and ends the run as run() does. Every early end throws RunEnd (shared/failure.h); a
// session destroyed before finish() leaves every output as it was before the run.
class RunSession {
 public:
  explicit RunSession(const RunSetup& setup);
  ~RunSession();
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;
  bool step();
  RunSummary finish();

 private:
  RunSetup setup_;
  RunSummary summary_;
  std::unique_ptr<TextFile> report_;
  DirectFile ephem_;
  EphemHeader header_;
  CalDate start_;
  std::unique_ptr<SequentialFile> events_, apul_;
  std::unique_ptr<ReportWriter> writer_;
  std::unique_ptr<StarSearch> search_;
  std::unique_ptr<Progress> progress_;
  std::unique_ptr<ScanContext> ctx_;
  std::unique_ptr<Scanner> scanner_;
};

// One whole run: byte-order probe, banner and prompts, the files of the run, the heading, the scan,
// the end line and the print commands. Every early end throws RunEnd (shared/failure.h); files are
// flushed and temporary files removed on every way out.
RunSummary run(const RunSetup& setup);

// The program: runs with the standard streams in the working directory and the real catalog
// searches, reports a RunEnd and returns the exit status.
int run_program();
