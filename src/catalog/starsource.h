// The two ways a search brings a catalog star to the window's instant (internal to the searches).
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "catalog/mapped.h"
#include "time/starplace.h"

// Once per search: the instant's values are computed at the first star and reused.
struct EpochPlacer {
  std::function<const StarEpoch&()> epoch;
  void operator()(int32_t /*n*/, float epoch_yr, double ra0, double dec0, float plx, float rapm, float decpm,
                  double& raf, double& decf) {
    if (!e) e = &epoch();
    radecfix_at(*e, epoch_yr, ra0, dec0, plx, rapm, decpm, raf, decf);
  }
  const StarEpoch* e = nullptr;
};

// Places of the records of one zone at one instant, kept for the searches that follow at the same
// instant (the shared engine's runs search the same zones at the same window instants): blocks of
// 1024 records, made when first placed into. The cache also notes which blocks of the zone file the
// searches read (saw); set_instant() drops the places of the blocks no search of the instant before
// placed into, and gives back to the system the mapped pages of the blocks no search of it read, so
// that memory follows what the searches of two instants read, not all they ever read.
class PlaceCache {
 public:
  struct Block {
    uint32_t stamp[1024];  // instant of the place held, 0 none
    double ra[1024], dec[1024];
    uint32_t used = 0;     // last instant that placed into the block
  };
  // A new instant (stamp counts the instants from 1); recs: the zone file's mapping; release: the
  // pages of the blocks no search of the last two instants read go back now (else they stay mapped,
  // and go back at the next instant that releases).
  void set_instant(uint32_t stamp, const MappedRecords& recs, bool release = true) {
    // a block dropped is kept for a later one: its stamps are all of instants before, so it holds
    // no place of the instant it is taken up at (memory is not made and cleared again each instant)
    for (auto& b : blocks_)
      if (b && b->used + 1 < stamp) spare_.push_back(std::move(b));
    // runs of blocks last read before the instant before
    for (size_t b = 0; release && b < seen_.size();) {
      if (!(seen_[b] != 0 && seen_[b] + 1 < stamp)) {
        ++b;
        continue;
      }
      size_t e = b;
      while (e < seen_.size() && seen_[e] != 0 && seen_[e] + 1 < stamp) seen_[e++] = 0;
      recs.release(static_cast<int64_t>(b) * 1024 + 1, static_cast<int64_t>(e) * 1024, 1, 0);
      b = e;
    }
    stamp_ = stamp;
  }
  // Record n (from 1) was read at this instant.
  void saw(int32_t n) {
    const size_t b = static_cast<size_t>(n - 1) >> 10;
    if (b >= seen_.size()) seen_.resize(b + 1, 0);
    seen_[b] = stamp_;
  }
  // The block of record n (from 1) and its place k in it; the slot holds a place of this instant
  // when its stamp is the instant's.
  Block& block(int32_t n, int& k) {
    const size_t b = static_cast<size_t>(n - 1) >> 10;
    k = (n - 1) & 1023;
    if (b >= blocks_.size()) blocks_.resize(b + 1);
    if (!blocks_[b]) {
      if (!spare_.empty()) {
        blocks_[b] = std::move(spare_.back());
        spare_.pop_back();
      } else {
        blocks_[b] = std::make_unique<Block>();
        std::fill(std::begin(blocks_[b]->stamp), std::end(blocks_[b]->stamp), 0u);
      }
    }
    blocks_[b]->used = stamp_;
    return *blocks_[b];
  }
  uint32_t stamp() const { return stamp_; }
  // Blocks of places held (for measurements).
  size_t blocks() const {
    size_t k = 0;
    for (auto& b : blocks_) k += b ? 1 : 0;
    return k;
  }

 private:
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<std::unique_ptr<Block>> spare_;  // blocks dropped, for later ones
  std::vector<uint32_t> seen_;  // by block: the last instant a search read a record of it
  uint32_t stamp_ = 0;
};

// Once per instant for every search that shares it: a record's place is computed by the first
// search of the instant that reads it and taken from the cache by the others (the same bits).
struct CachedPlacer {
  EpochPlacer& fresh;
  PlaceCache& cache;
  int64_t* reused = nullptr;  // counts the places taken from the cache
  void operator()(int32_t n, float epoch_yr, double ra0, double dec0, float plx, float rapm, float decpm,
                  double& raf, double& decf) {
    int k;
    PlaceCache::Block& b = cache.block(n, k);
    if (b.stamp[k] != cache.stamp()) {
      fresh(n, epoch_yr, ra0, dec0, plx, rapm, decpm, b.ra[k], b.dec[k]);
      b.stamp[k] = cache.stamp();
    } else if (reused) {
      ++*reused;
    }
    raf = b.ra[k];
    decf = b.dec[k];
  }
};

// Per star: the full evaluation of radecfix.
struct RecordPlacer {
  JplReader& jpl;
  TimeScales& ts;
  double jd;
  void operator()(int32_t /*n*/, float epoch_yr, double ra0, double dec0, float plx, float rapm, float decpm,
                  double& raf, double& decf) {
    radecfix(jpl, ts, jd, epoch_yr, ra0, dec0, plx, rapm, decpm, raf, decf);
  }
};
