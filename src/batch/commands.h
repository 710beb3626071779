// The commands of tavolmink_batch: run (local workers or a Slurm job array), status, export, and
// the two the Slurm jobs call, work and load.
#pragma once

// Runs the command line (argv[0] the program name). Returns the exit status: 0 success, 1 a
// failure at run time (or an asteroid failed), 2 a usage error.
int batch_main(int argc, char** argv);
