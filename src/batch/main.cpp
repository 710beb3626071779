// tavolmink_batch: runs tavolmink_faint over a list of asteroids and gathers their events in one
// database. See batch_main and docs/batch.md.
#include "batch/commands.h"

int main(int argc, char** argv) { return batch_main(argc, argv); }
