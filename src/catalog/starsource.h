// The two ways a search brings a catalog star to the window's instant (internal to the searches).
#pragma once
#include <functional>

#include "time/starplace.h"

// Once per search: the instant's values are computed at the first star and reused.
struct EpochPlacer {
  std::function<const StarEpoch&()> epoch;
  void operator()(float epoch_yr, double ra0, double dec0, float plx, float rapm, float decpm, double& raf,
                  double& decf) {
    if (!e) e = &epoch();
    radecfix_at(*e, epoch_yr, ra0, dec0, plx, rapm, decpm, raf, decf);
  }
  const StarEpoch* e = nullptr;
};

// Per star: the full evaluation of radecfix.
struct RecordPlacer {
  JplReader& jpl;
  TimeScales& ts;
  double jd;
  void operator()(float epoch_yr, double ra0, double dec0, float plx, float rapm, float decpm, double& raf,
                  double& decf) {
    radecfix(jpl, ts, jd, epoch_yr, ra0, dec0, plx, rapm, decpm, raf, decf);
  }
};
