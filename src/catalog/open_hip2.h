// The HIP2 catalog held open and mapped across the searches of a CatalogSearch whose places are
// shared (the searches of many runs then open it once); internal to the searches.
#pragma once
#include "catalog/catalog_search.h"
#include "catalog/mapped.h"
#include "shared/recfile.h"

struct CatalogSearch::OpenHip2 {
  DirectFile cat;
  MappedRecords recs;
  explicit OpenHip2(DirectFile f) : cat(std::move(f)), recs(cat) {}
};
