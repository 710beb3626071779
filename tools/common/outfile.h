// An output file of a tool: written under a temporary name beside its final name and renamed when
// complete; a FIFO, a device or "-" is written through (the rule is shared/outfile.h's).
#pragma once
#include "shared/outfile.h"

using PendingFile = OutputFile;
