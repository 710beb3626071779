// The Gaia search: the zones of 2 degrees between the window's declination limits, each a pair of
// files (the 96-bin index and the star file) under the GAIA_CAT prefix.
#include "catalog/catalog_search.h"
#include "catalog/gaiafile.h"
#include "catalog/mapped.h"
#include "catalog/starsource.h"
#include "shared/failure.h"
#include "shared/freefmt.h"

namespace {

// One zone star file as the scan reads it.
template <class Records, class Placer>
struct GaiaZone {
  Records& recs;
  const GaiaIndex& idx;
  Placer& place;
  int32_t nz;
  ScanStats& stats;

  void star(int32_t n, ScanStar& s) {
    const unsigned char* p = recs.record(n);
    place(get_field<float>(p, 16), get_field<double>(p, 0) / 15.0, get_field<double>(p, 8),
          get_field<float>(p, 20), get_field<float>(p, 24), get_field<float>(p, 28), s.ra, s.dec);
    s.mag = get_field<float>(p, 52);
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
            return get_field<double>(recs.record(n), 0) / 15.0;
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

template <class Records, class Placer>
void scan_gaia_zone(const_& c, DirectFile& candfile, const SearchWindow& w, const DirectFile& f, const GaiaIndex& idx,
                    Placer& place, int32_t nz, ScanStats& stats) {
  Records recs(f);
  GaiaZone<Records, Placer> zone{recs, idx, place, nz, stats};
  zone_scan(c, candfile, w, zone, 1, idx.lastzone, &stats);
}

}  // namespace

void CatalogSearch::gaiasrch(double jdut) {
  std::string gaiapath = gaia_path();
  SearchWindow w = search_window(c_);
  int32_t lower = gaia_zone(w.d2);
  int32_t upper = gaia_zone(w.d1);
  c_.ncand = 0;
  int32_t nzones = (upper - lower) / 20 + 1;
  if (nzones <= 0) return;

  EpochPlacer fast{[this, jdut]() -> const StarEpoch& { return epoch_at(jdut); }};
  RecordPlacer slow{jpl_, ts_, jdut};
  for (int32_t jzone = 1; jzone <= nzones; ++jzone) {
    int32_t nz = lower + 20 * (jzone - 1);
    std::string accfile = gaia_index_name(gaiapath, nz);
    std::string catfile = gaia_star_name(gaiapath, nz);
    FreeFormatReader index(accfile);
    DirectFile stars(catfile, 76, DirectFile::Mode::Read);
    GaiaIndex idx = read_gaia_index(index);
    int64_t held = stars.records();
    if (idx.lastzone > held) {
      file_error(catfile, "holds " + std::to_string(held) + " records of 76 bytes, its index " + accfile +
                              " gives " + std::to_string(idx.lastzone));
    }
    if (idx.lastzone < 1) continue;  // a zone without records has nothing to read
    if (mode_ == ReadMode::Mapped) {
      scan_gaia_zone<MappedRecords>(c_, candfile_, w, stars, idx, fast, nz, stats_);
    } else {
      scan_gaia_zone<DirectRecords>(c_, candfile_, w, stars, idx, slow, nz, stats_);
    }
    // The star file closes before the index, at the end of each zone.
  }
}
