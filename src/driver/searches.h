// The program's catalog searches: the Gaia zones and the HIP2 catalog.
#pragma once
#include <memory>

#include "catalog/search.h"
#include "shared/params.h"
#include "shared/recfile.h"

// The searches of the program over the real catalogs, for the run's parameter block and
// candidate file.
std::unique_ptr<StarSearch> make_catalog_searches(RunParams& params, DirectFile& candfile);
