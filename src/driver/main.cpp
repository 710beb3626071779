// tavolmink_faint: predicts occultations and close approaches of faint stars by one asteroid.
#include "driver/run.h"

int main() { return run_program(); }
