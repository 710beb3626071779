// The program's catalog searches: the Gaia zones and the HIP2 catalog.
#pragma once
#include <memory>

#include "catalog/catalog_search.h"
#include "catalog/search.h"
#include "shared/params.h"
#include "shared/recfile.h"

// The searches of the program over the real catalogs. In the mapped way (the program's) stars
// that the refinement would not take for their magnitude (outside 16 to params.mag) are not made
// candidates; the record-by-record way is the reference that reads and places every star.
std::unique_ptr<StarSearch> make_catalog_searches(const RunParams& params, ReadMode mode = ReadMode::Mapped);
