#include "driver/run.h"

int run_program() { return 0; }  // placeholder until the driver is built
