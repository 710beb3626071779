// The asteroid's track of a run folder for the site computations: ephem.tem's points and diameter.
#pragma once
#include <string>
#include <vector>

#include "formats/ephemfile.h"

struct RunTrack {
  EphemHeader header;
  std::vector<EphemPoint> points;
};

// Reads path (an ephem.tem): its header and its points, each checked (finite values, declination
// within -90 to 90, a positive distance, increasing times, a diameter from 0 to 10000 km). Throws
// RunEnd (file_error) naming the file and record.
RunTrack read_run_track(const std::string& path);
