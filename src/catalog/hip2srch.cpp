// The HIP2 search: the zones of 10 degrees of hip2.cat between the window's declination limits,
// with the fixed zone table nstct and the catalog epoch 2015.5.
#include <optional>

#include "catalog/catalog_search.h"
#include "formats/hip2file.h"
#include "catalog/mapped.h"
#include "catalog/open_hip2.h"
#include "catalog/starsource.h"
#include "shared/failure.h"

namespace {

constexpr float hip2_epoch = 2015.5f;

// The fields the scan reads, at their offsets in the HIP2 record.
constexpr size_t kInum = at<int32_t>(hip2_layout, "inum");
constexpr size_t kRa = at<double>(hip2_layout, "ra"), kDec = at<double>(hip2_layout, "dec");
constexpr size_t kPlx = at<float>(hip2_layout, "plx"), kRapm = at<float>(hip2_layout, "rapm");
constexpr size_t kDecpm = at<float>(hip2_layout, "decpm"), kVmag = at<float>(hip2_layout, "vmag");

// One zone of the catalog (records nums to nume) as the scan reads it.
template <class Records, class Placer>
struct Hip2Zone {
  Records& recs;
  Placer& place;
  int32_t nums, nume;
  ScanStats& stats;
  const PlaceBound& bound;

  bool skip(int32_t n, double ralo, double rahi, double rend) {
    // Returning before recs.record keeps a scan without a bound from fetching the record here and
    // again in star, which with DirectRecords would be a second file read.
    if (!bound.on) return false;
    const unsigned char* p = recs.record(n);
    return bound.skip(get_field<double>(p, kRa) / 15.0, get_field<double>(p, kDec), hip2_epoch,
                      get_field<float>(p, kPlx), get_field<float>(p, kRapm), get_field<float>(p, kDecpm),
                      get_field<float>(p, kVmag), ralo, rahi, rend);
  }

  bool cut(float mag) const { return bound.cut(mag); }
  const SearchFocus* focus() const { return bound.focus; }

  void star(int32_t n, ScanStar& s) {
    // With DirectRecords, p points into the one buffer that the next record call overwrites, so
    // all fields are taken before returning. Right ascension goes from degrees to hours: 187.5 /
    // 15 = 12.5.
    const unsigned char* p = recs.record(n);
    place(n, hip2_epoch, get_field<double>(p, kRa) / 15.0, get_field<double>(p, kDec), get_field<float>(p, kPlx),
          get_field<float>(p, kRapm), get_field<float>(p, kDecpm), s.ra, s.dec);
    s.mag = get_field<float>(p, kVmag);
    s.nz = 0;
    s.nstar = get_field<int32_t>(p, kInum);
  }

  // Binary search on the catalog right ascension in hours, which relies on the zone being sorted
  // by it; each probe is counted in stats.
  int32_t locate(double t) {
    int32_t result = nums;
    binsrch(
        [&](int32_t n) {
          ++stats.probes;
          return get_field<double>(recs.record(n), kRa) / 15.0;
        },
        nums, nume, t, result);
    return result;
  }
};

// Runs the zones from north to south with one placer, so an EpochPlacer fetches its instant once
// for all of them.
template <class Records, class Placer>
void scan_hip2(const const_& c, CandidateList& out, const SearchWindow& w, Records& recs, int32_t nf, int32_t nfend,
               Placer& place, ScanStats& stats, const PlaceBound& bound) {
  for (; nf <= nfend; ++nf) {
    int32_t nums = nstct[nf - 1];
    // One less than the next zone's first record: zone 7 (20 to 30 degrees) runs from 30708 to
    // 39486.
    int32_t nume = nstct[nf] - 1;
    Hip2Zone<Records, Placer> zone{recs, place, nums, nume, stats, bound};
    zone_scan(c, "HP  ", out, w, zone, nums, nume, &stats);
  }
}

}  // namespace

void CatalogSearch::hip2srch(const const_& c, double jdut, CandidateList& out) {
  std::optional<DirectFile> opened;
  const DirectFile* catp = hip2_ ? &hip2_->cat : nullptr;
  if (!catp) {
    opened.emplace(hip2path_, Hip2Record::length, DirectFile::Mode::Read);
    int64_t held = opened->records();
    // A file with fewer than the table's 117954 records is refused before any zone is scanned; a
    // longer one passes.
    if (held < nstct[18] - 1) {
      file_error(hip2path_, "holds " + std::to_string(held) + " records of 36 bytes, the zone table needs " +
                                std::to_string(nstct[18] - 1));
    }
    if (shared_ && mode_ == ReadMode::Mapped) {
      // Ownership moves to hip2_, so catp must be pointed at the file there; later calls find
      // hip2_ set and skip both the opening and the length check.
      hip2_ = std::make_unique<OpenHip2>(std::move(*opened));
      opened.reset();
      catp = &hip2_->cat;
    } else {
      catp = &*opened;
    }
  }
  const DirectFile& cat = *catp;
  SearchWindow w = search_window(c);
  // Zones count southward, so the northern limit d1 gives the first zone: limits of 25 and 15
  // degrees give zones 7 and 8.
  int32_t nf = hip2_zone(w.d1);
  int32_t nfend = hip2_zone(w.d2);
  if (nfend < nf) stop_run("Error in HIP2SRCH");

  if (mode_ == ReadMode::Mapped) {
    EpochPlacer fast{[this, jdut]() -> const StarEpoch& { return epoch_at(jdut); }};
    // Every HIP2 zone holds records: the first star is read at once, and with it the instant.
    PlaceBound bound = bound_for(c, jdut, w);
    if (hip2_) {
      scan_hip2(c, out, w, hip2_->recs, nf, nfend, fast, stats_, bound);
    } else {
      MappedRecords recs(cat);
      scan_hip2(c, out, w, recs, nf, nfend, fast, stats_, bound);
    }
  } else {
    RecordPlacer slow{jpl_, ts_, jdut};
    // Left off, this bound skips and cuts nothing and carries no focus, so each star handed to the
    // placer gets the full radecfix evaluation.
    PlaceBound none;
    DirectRecords recs(cat);
    scan_hip2(c, out, w, recs, nf, nfend, slow, stats_, none);
  }
}
