// The Gaia search: the zones of 2 degrees between the window's declination limits, each a pair of
// files (the 96-bin index and the star file) under the GAIA_CAT prefix.
#include <algorithm>
#include <climits>

#include "catalog/catalog_search.h"
#include "catalog/decindex.h"
#include "catalog/indexstore.h"
#include "formats/gaiafile.h"
#include "catalog/mapped.h"
#include "catalog/open_hip2.h"
#include "catalog/starsource.h"
#include "shared/failure.h"
#include "shared/freefmt.h"
#include "shared/resident.h"

// A Gaia zone held open across searches: its star file mapped, its index read, and the records
// the last search read (first to last; none when first > last).
struct CatalogSearch::OpenZone {
  DirectFile stars;
  MappedRecords recs;
  GaiaIndex idx;
  int64_t first = 1, last = 0;
  PlaceCache places;  // the places of the current instant, when the places are shared
  DecIndex index;     // the records by declination, when the places are shared
  OpenZone(DirectFile f, const GaiaIndex& i) : stars(std::move(f)), recs(stars), idx(i), index(i.lastzone) {}
};

CatalogSearch::CatalogSearch(JplReader& jpl, TimeScales& ts, std::string hip2path, ReadMode mode)
    : jpl_(jpl), ts_(ts), hip2path_(std::move(hip2path)), mode_(mode) {}
CatalogSearch::~CatalogSearch() = default;
CatalogSearch::CatalogSearch(CatalogSearch&&) noexcept = default;

int64_t CatalogSearch::index_blocks_made() const {
  int64_t n = 0;
  for (const auto& [name, z] : zones_)
    if (z) n += static_cast<int64_t>(z->index.blocks());
  return n;
}

namespace {

// The fields the scan reads, at their offsets in the zone record.
constexpr size_t kRa = at<double>(gaia_layout, "ra"), kDec = at<double>(gaia_layout, "dec");
constexpr size_t kEpoch = at<float>(gaia_layout, "epoch"), kPlx = at<float>(gaia_layout, "plx");
constexpr size_t kRapm = at<float>(gaia_layout, "rapm"), kDecpm = at<float>(gaia_layout, "decpm");
constexpr size_t kGmag = at<float>(gaia_layout, "gmag");

// One zone star file as the scan reads it; first and last follow the records it touches.
template <class Records, class Placer>
struct GaiaZone {
  Records& recs;
  const GaiaIndex& idx;
  Placer& place;
  int32_t nz;
  ScanStats& stats;
  const PlaceBound& bound;
  int32_t first = INT32_MAX, last = 0;
  PlaceCache* seen = nullptr;  // notes the records read, when the places are shared
  DecIndex* index = nullptr;   // the zone's index, when the places are shared

  void touch(int32_t n) {
    if (n < first) first = n;
    if (n > last) last = n;
    if (seen) seen->saw(n);
  }

  bool skip(int32_t n, double ralo, double rahi, double rend) {
    if (!bound.on) return false;
    const unsigned char* p = recs.record(n);
    touch(n);
    // The scan reads on record by record: ask for the bytes a few records ahead now.
    __builtin_prefetch(p + 8 * GaiaRecord::length);
    return bound.skip(get_field<double>(p, kRa) / 15.0, get_field<double>(p, kDec), get_field<float>(p, kEpoch),
                      get_field<float>(p, kPlx), get_field<float>(p, kRapm), get_field<float>(p, kDecpm),
                      get_field<float>(p, kGmag), ralo, rahi, rend);
  }

  bool cut(float mag) const { return bound.cut(mag); }
  const SearchFocus* focus() const { return bound.focus; }

  int32_t pass_over(int32_t n, int32_t L, double rend) {
    if (!index || !bound.on) return n;
    const int32_t m = index->next(
        n, L, rend,
        [&](int32_t k) {
          const unsigned char* p = recs.record(k);
          return DecIndex::Fields{get_field<double>(p, kRa) / 15.0, get_field<double>(p, kDec),
                                  get_field<float>(p, kEpoch), get_field<float>(p, kPlx),
                                  get_field<float>(p, kRapm), get_field<float>(p, kDecpm)};
        },
        [&](int32_t first) {
          if (seen) seen->saw(first);
        });
    if (m != n) index->read_ahead(m, [&](int32_t k) { __builtin_prefetch(recs.record(k)); });  // records the scan reads next
    return m;
  }

  void star(int32_t n, ScanStar& s) {
    const unsigned char* p = recs.record(n);
    touch(n);
    place(n, get_field<float>(p, kEpoch), get_field<double>(p, kRa) / 15.0, get_field<double>(p, kDec),
          get_field<float>(p, kPlx), get_field<float>(p, kRapm), get_field<float>(p, kDecpm), s.ra, s.dec);
    s.mag = get_field<float>(p, kGmag);
    s.nz = nz;
    s.nstar = n;
  }

  // Binary search inside the bin of t. An empty bin holds no record to search: the place where t
  // is reached is then given as the last record of the nearest bin below that holds records (the
  // place the search comes to when the empty bin's first record follows that one), or record 1.
  int32_t locate(double t) {
    int32_t b = gaia_bin(t) - 1;
    if (idx.count[b] > 0) {
      int32_t result = idx.istart[b];
      binsrch(
          [&](int32_t n) {
            ++stats.probes;
            touch(n);
            return get_field<double>(recs.record(n), kRa) / 15.0;
          },
          idx.istart[b], idx.iend[b], t, result);
      return result;
    }
    for (int32_t k = b - 1; k >= 0; --k) {
      if (idx.count[k] > 0) return idx.iend[k];
    }
    return 1;
  }
};

// Reads a zone's index and checks it against its star file.
GaiaIndex zone_index(FreeFormatReader& index, const std::string& accfile, const std::string& catfile,
                     const DirectFile& stars) {
  GaiaIndex idx = read_gaia_index(index);
  int64_t held = stars.records();
  if (idx.lastzone > held) {
    file_error(catfile, "holds " + std::to_string(held) + " records of 76 bytes, its index " + accfile + " gives " +
                            std::to_string(idx.lastzone));
  }
  return idx;
}

}  // namespace

void CatalogSearch::gaiasrch(const const_& c, double jdut, CandidateList& out) {
  std::string gaiapath = gaia_path();
  SearchWindow w = search_window(c);
  int32_t lower = gaia_zone(w.d2);
  int32_t upper = gaia_zone(w.d1);
  int32_t nzones = (upper - lower) / 20 + 1;
  if (nzones <= 0) return;

  if (mode_ == ReadMode::RecordByRecord) {
    RecordPlacer slow{jpl_, ts_, jdut};
    PlaceBound none;
    for (int32_t jzone = 1; jzone <= nzones; ++jzone) {
      int32_t nz = lower + 20 * (jzone - 1);
      std::string catfile = gaia_star_name(gaiapath, nz);
      std::string accfile = gaia_index_name(gaiapath, nz);
      FreeFormatReader index(accfile);  // the index is opened before the star file
      DirectFile stars(catfile, GaiaRecord::length, DirectFile::Mode::Read);
      GaiaIndex idx = zone_index(index, accfile, catfile, stars);
      if (idx.lastzone < 1) continue;  // a zone without records has nothing to read
      DirectRecords recs(stars);
      GaiaZone<DirectRecords, RecordPlacer> zone{recs, idx, slow, nz, stats_, none};
      zone_scan(c, "GA  ", out, w, zone, 1, idx.lastzone, &stats_);
    }
    return;
  }

  if (shared_ && (instant_ == 0 || instant_jd_ != jdut)) {
    ++instant_;
    instant_jd_ = jdut;
    if (keep_resident_ > 0) {
      const int64_t resident = resident_bytes();
      release_ = resident < 0 || resident >= keep_resident_;
    }
  }
  EpochPlacer fast{[this, jdut]() -> const StarEpoch& { return epoch_at(jdut); }};
  std::optional<PlaceBound> bound;
  std::vector<OpenZone*> read_now;
  // The zones of this folder already open, by number (the names are made only for a zone not
  // yet open, or after GAIA_CAT changed).
  if (gaiapath != by_number_path_) {
    by_number_.assign(by_number_.size(), nullptr);
    by_number_path_ = gaiapath;
  }
  for (int32_t jzone = 1; jzone <= nzones; ++jzone) {
    int32_t nz = lower + 20 * (jzone - 1);
    const size_t k = nz >= 0 ? static_cast<size_t>(nz) / 20 : 0;
    if (k >= by_number_.size()) by_number_.resize(k + 1, nullptr);
    OpenZone* zp = nz >= 0 && nz % 20 == 0 ? by_number_[k] : nullptr;
    if (!zp) {
      std::string catfile = gaia_star_name(gaiapath, nz);
      std::unique_ptr<OpenZone>& slot = zones_[catfile];
      if (!slot) {
        std::string accfile = gaia_index_name(gaiapath, nz);
        FreeFormatReader index(accfile);  // the index is opened before the star file
        DirectFile stars(catfile, GaiaRecord::length, DirectFile::Mode::Read);
        GaiaIndex idx = zone_index(index, accfile, catfile, stars);
        try {
          slot = std::make_unique<OpenZone>(std::move(stars), idx);
          if (store_)
            if (auto room = store_->room(nz, catfile, slot->stars)) slot->index.attach(*room);
        } catch (...) {
          zones_.erase(catfile);
          throw;
        }
      }
      zp = slot.get();
      if (nz >= 0 && nz % 20 == 0) by_number_[k] = zp;
    }
    OpenZone& z = *zp;
    if (z.idx.lastzone < 1) continue;  // a zone without records has nothing to read
    // The instant's values are needed from the first star read on.
    if (!bound) bound = bound_for(c, jdut, w);
    if (shared_) {
      // the zone's cache follows the instant; its pages stay mapped for the searches of the other runs
      if (z.places.stamp() != instant_) z.places.set_instant(instant_, z.recs, release_);
      CachedPlacer cached{fast, z.places, &reused_};
      GaiaZone<MappedRecords, CachedPlacer> zone{z.recs, z.idx, cached, nz, stats_, *bound};
      zone.seen = &z.places;
      z.index.begin(*bound);
      zone.index = &z.index;
      zone_scan(c, "GA  ", out, w, zone, 1, z.idx.lastzone, &stats_);
      continue;
    }
    GaiaZone<MappedRecords, EpochPlacer> zone{z.recs, z.idx, fast, nz, stats_, *bound};
    zone_scan(c, "GA  ", out, w, zone, 1, z.idx.lastzone, &stats_);
    // Pages read by the zone's last search and not by this one go back to the system.
    z.recs.release(z.first, z.last, zone.first, zone.last);
    z.first = zone.first;
    z.last = zone.last;
    read_now.push_back(&z);
  }
  // Zones this search did not read give back every page they hold.
  if (shared_) return;
  for (auto& [name, z] : zones_) {
    if (!z || std::find(read_now.begin(), read_now.end(), z.get()) != read_now.end()) continue;
    z->recs.release(z->first, z->last, 1, 0);
    z->first = 1;
    z->last = 0;
  }
}
