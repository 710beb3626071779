// The work of one asteroid, in its own folder: the ephemeris from its elements (mkephem), the
// program's run with the batch's two answers, its events checked, and the completion marker
// written last. Programs are started directly (no shell) with argument vectors.
#pragma once
#include <string>
#include <vector>

#include "batch/folder.h"

// Where the commands a batch runs are found.
struct Programs {
  std::string mkephem;      // the ephemeris tool
  std::string program;      // tavolmink_faint
  std::string self;         // tavolmink_batch (for the Slurm job scripts)
  std::string precise;      // evprecise, the precise refinement of events; empty when not built
  // Looks beside the running executable (its folder, its tools/ and parent folders), then PATH.
  static Programs find();
};

// A program beside the running one (in self_dir, its tools/, its parent folder and the parent's
// tools/), else on PATH; "" when there is none.
std::string find_beside(const std::string& name, const std::string& self_dir);

// Result of a child process.
struct ChildStatus {
  int exit_status = 0;  // exit status, or 128 + N after a kill by signal N
  int signal = 0;       // the signal that ended it, 0 when it exited
};

// Runs argv in folder cwd with the environment env (NAME=value, replacing the inherited ones of the
// same names; "NAME=" with nothing after the '=' removes NAME), standard input from in_file (or
// /dev/null when empty), standard output and error to the named files (appended when the same).
// The child is killed if this process dies.
ChildStatus run_child(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env,
                      const std::string& in_file, const std::string& out_file, const std::string& err_file);

// Computes one asteroid of the batch from scratch (earlier outputs removed first) and writes its
// completion marker. Returns its result. When evprecise is at hand, the run's events are refined
// by it into precise.jsonl; its failure is noted in the message but leaves the asteroid done.
AsteroidResult run_asteroid(const BatchFolder& folder, const BatchParams& p, const AsteroidEntry& e, const Programs& progs);

// The stamp of a completion marker: UTC to the millisecond and this process's id
// ("2026-01-03T20:31:06.123Z/4711").
std::string result_stamp();
// A number as the batch hands it to the programs (on mkephem's command line, in the program's
// answers): %.10g.
std::string batch_number(double v);
