// The run of the program: start-up, the scan, the end.
#pragma once

// Runs the whole program on the standard streams and the files of the working directory; returns
// the exit status.
int run_program();
