// Candidate test and coarse window test.
#pragma once
#include <cstdint>

#include "catalog/search.h"
#include "shared/params.h"

// Projects a star (ra hours, dec degrees, at the window's epoch) onto the tangent plane of c
// (geometry::project) and, when it lies inside the search box (edges included), appends it to out
// with the catalog code code (4 characters), the magnitude mag and the numbers nz, nstar that
// name it. With a focus, a star outside all of its boxes is left out as well.
void teststar(const const_& c, const char* code, CandidateList& out, double ra, double dec, float mag, int32_t nz,
              int32_t nstar, const SearchFocus* focus = nullptr);

// Inclusive rectangle test; false when any comparison involves a value that is not a number.
void limchk(double ra, double dec, double ramin, double ramax, double decmin, double decmax, bool& inside);
