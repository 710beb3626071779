// An index of a zone's records by declination, for the searches of many runs over one zone (the
// batch's shared engine): it lets a scan pass over, without reading them, the records that the
// prefilter (catalog/prefilter.h) would pass over for their declination alone.
//
// The records are indexed in blocks of 1024, each when a scan first reaches it; a block, once
// made, is kept for the life of the index (about 2.4 bytes per record of the blocks made). In a
// block, each record has a class: one of kBands bands of declination between the block's least
// and greatest catalog declination, or kAlways for a record with a field that is not a finite
// number or a motion or parallax above kWild mas (such a record is always read). Each band keeps
// the least and greatest declination of its records; the block keeps, over its other records, the
// largest |declination|, |proper motions| and |parallax| and the range of the catalog epochs, and
// each run of 64 records (a slab) the range of their right ascensions and the classes among them.
//
// For a search, the bounds of the prefilter taken with those largest values bound the move of
// every record of the block (the bound only grows with each of them). A record of a band that lies
// wholly outside the search's declination band, or outside the declinations of every box of its
// focus whose right ascensions the slab's may meet, with the bound added, fails the prefilter's
// test; when, besides, the block's largest |declination| with the bound stays within the
// prefilter's limit and the slab's largest right ascension with its bound stays below the
// stretch's end, the prefilter would pass over the record: the index passes over it too.
//
// The blocks may also be kept in room shared with other processes (catalog/indexstore.h): a block
// is then made once, by the first process that reaches it, for all of them. Each block of the room
// has a state: none, being made, made. A process that finds a block being made (by another, or by
// one that ended before it was done) makes its own copy: the two are the same, as a block depends
// only on the zone's records.
#pragma once
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "catalog/prefilter.h"

class DecIndex {
 public:
  static constexpr int kBands = 63;
  static constexpr uint8_t kAlways = kBands;
  static constexpr float kWild = 1e4f;  // mas or mas per year

  // The fields of a record as the prefilter reads them.
  struct Fields {
    double rah, dec0;
    float epoch, plx, rapm, decpm;
  };

  // last: the zone's last record (from 1).
  explicit DecIndex(int32_t last) : last_(last) {}

  // Room for the blocks of a zone shared among processes: count blocks of kBlockBytes each,
  // aligned for doubles, and one state and the zone's last record for them (all zero at first).
  struct Room {
    unsigned char* blocks = nullptr;
    uint32_t* state = nullptr;
    uint32_t* last = nullptr;
    int64_t count = 0;
  };
  // Keeps the blocks in room (for the life of the index) when the room is for a zone of this
  // index's last record, or for no zone yet (it is then taken for this one); false otherwise.
  bool attach(const Room& room) {
    if (!room.blocks || !room.state || !room.last || last_ < 1 || room.count < ((static_cast<int64_t>(last_) - 1) >> 10) + 1)
      return false;
    std::atomic_ref<uint32_t> owner(*room.last);
    uint32_t expected = 0;
    const uint32_t mine = static_cast<uint32_t>(last_);
    if (!owner.compare_exchange_strong(expected, mine) && expected != mine) return false;
    room_ = room;
    return true;
  }

  // A new search (or zone of one) with the prefilter bound b, which must outlive the calls to
  // next() that follow.
  void begin(const PlaceBound& b) {
    bound_ = &b;
    at_block_ = -1;
  }

  // The first record from n on (to L, at most last) that the bound of begin() may not pass over
  // in a stretch that ends at rend hours; L + 1 when there is none. fields(n) reads record n;
  // made(n) is told the first record of each block made. The records passed over number the
  // result less n.
  template <class ReadFields, class Made>
  int32_t next(int32_t n, int32_t L, double rend, ReadFields&& fields, Made&& made) {
    if (L > last_) L = last_;
    while (n <= L) {
      const int32_t k = (n - 1) >> 10;
      if (k != at_block_) {
        at_block_ = k;
        at_slab_ = -1;
        blk_ = &block(k, fields, made);
        ok_ = usable(*blk_, *bound_);
      }
      if (!ok_) return n;
      const int32_t i = (n - 1) & 1023;
      const int s = i >> 6;
      if (!(blk_->maxrah[s] + sra_ < rend)) return n;
      if (s != at_slab_) {
        at_slab_ = s;
        visit_ = slab_visits(*blk_, s);
      }
      const uint64_t ahead = visit_ >> (i & 63);
      if (ahead == 0) {
        // none of the slab's records from here on is read: on to the next slab
        n = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(n) + (64 - (i & 63)), static_cast<int64_t>(L) + 1));
        continue;
      }
      const int32_t m = n + std::countr_zero(ahead);
      return m <= L ? m : L + 1;
    }
    return n;
  }

  // Calls ahead(m) for the next few records after n, in n's slab, that the search will read (for
  // asking the memory for them early); after a call of next() that returned n.
  template <class Ahead>
  void read_ahead(int32_t n, Ahead&& ahead) const {
    if (!ok_ || at_slab_ < 0 || ((n - 1) >> 10) != at_block_ || (((n - 1) & 1023) >> 6) != at_slab_) return;
    const int j = (n - 1) & 63;
    uint64_t later = j == 63 ? 0 : visit_ >> (j + 1);
    for (int asked = 0; later != 0 && asked < 4; ++asked) {
      const int d = std::countr_zero(later);
      ahead(n + 1 + d);
      later = d == 63 ? 0 : later >> (d + 1);
      n += d + 1;
    }
  }

  // Blocks made by this index, in its room or its own (for measurements).
  size_t blocks() const {
    size_t m = made_in_room_;
    for (auto& p : blocks_) m += p ? 1 : 0;
    return m;
  }

 private:
  struct Block {
    uint8_t cls[1024];
    double lo[kBands], hi[kBands];  // declination range of each band's records (lo > hi: none)
    double minrah[16], maxrah[16];  // right-ascension range of each slab's records (hours)
    uint64_t present[16];           // the classes (bits) of each slab's records
    int count = 0;                  // records in the block (1024 but in the zone's last)
    double maxabsdec = 0.0;         // over the records not kAlways
    float maxplx = 0.0f, maxrapm = 0.0f, maxdecpm = 0.0f, epmin = 0.0f, epmax = 0.0f;
    bool any = false;               // a record not kAlways
  };

 public:
  static constexpr size_t kBlockBytes = sizeof(Block);
  static constexpr size_t kBlockAlign = alignof(Block);

 private:
  enum : uint32_t { kNone = 0, kMaking = 1, kMade = 2 };

  template <class ReadFields, class Made>
  const Block& block(int32_t k, ReadFields& fields, Made& made) {
    if (room_.blocks && k < room_.count) {
      std::atomic_ref<uint32_t> state(room_.state[k]);
      Block* in_room = reinterpret_cast<Block*>(room_.blocks + static_cast<size_t>(k) * kBlockBytes);
      uint32_t now = state.load(std::memory_order_acquire);
      if (now == kMade) return *in_room;
      if (now == kNone && state.compare_exchange_strong(now, kMaking, std::memory_order_acquire)) {
        fill(*new (in_room) Block(), k, fields, made);
        state.store(kMade, std::memory_order_release);
        ++made_in_room_;
        return *in_room;
      }
      // being made elsewhere: a copy of its own
    }
    if (static_cast<size_t>(k) >= blocks_.size()) blocks_.resize(static_cast<size_t>(k) + 1);
    std::unique_ptr<Block>& slot = blocks_[static_cast<size_t>(k)];
    if (slot) return *slot;
    auto blk = std::make_unique<Block>();
    fill(*blk, k, fields, made);
    slot = std::move(blk);
    return *slot;
  }

  // Makes block k of the zone's records into blk (as constructed).
  template <class ReadFields, class Made>
  void fill(Block& b, int32_t k, ReadFields& fields, Made& made) const {
    Block* blk = &b;
    const int32_t first = k * 1024 + 1;
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(first) + 1023, last_));
    made(first);
    blk->count = end - first + 1;
    Fields f[1024];
    double dlo = 0.0, dhi = 0.0;
    for (int32_t n = first; n <= end; ++n) {
      Fields& r = f[n - first];
      r = fields(n);
      const bool wild = !std::isfinite(r.rah) || !std::isfinite(r.dec0) || !std::isfinite(r.epoch) ||
                        !(std::fabs(r.plx) <= kWild) || !(std::fabs(r.rapm) <= kWild) || !(std::fabs(r.decpm) <= kWild);
      blk->cls[n - first] = wild ? kAlways : 0;
      if (wild) continue;
      if (!blk->any) {
        dlo = dhi = r.dec0;
        blk->epmin = blk->epmax = r.epoch;
        blk->any = true;
      }
      // every value here is a finite number
      auto up = [](auto& to, auto v) { to = v > to ? v : to; };
      auto down = [](auto& to, auto v) { to = v < to ? v : to; };
      down(dlo, r.dec0);
      up(dhi, r.dec0);
      up(blk->maxabsdec, std::fabs(r.dec0));
      up(blk->maxplx, std::fabs(r.plx));
      up(blk->maxrapm, std::fabs(r.rapm));
      up(blk->maxdecpm, std::fabs(r.decpm));
      down(blk->epmin, r.epoch);
      up(blk->epmax, r.epoch);
    }
    for (int j = 0; j < kBands; ++j) {
      blk->lo[j] = 1.0;
      blk->hi[j] = -1.0;
    }
    // a slab without records (after the zone's last one) is passed over whole
    for (int s = 0; s < 16; ++s) {
      blk->minrah[s] = HUGE_VAL;
      blk->maxrah[s] = -HUGE_VAL;
      blk->present[s] = 0;
    }
    // (the bands need not be of equal width to the last bit: each keeps the range of its records)
    const double step = (dhi - dlo) / kBands;
    const double per = step > 0.0 ? 1.0 / step : 0.0;
    for (int32_t n = first; n <= end; ++n) {
      const int32_t i = n - first;
      const Fields& r = f[i];
      const int s = i >> 6;
      if (blk->cls[i] == kAlways) {
        blk->present[s] |= uint64_t{1} << kAlways;
        continue;
      }
      if (r.rah < blk->minrah[s]) blk->minrah[s] = r.rah;
      if (r.rah > blk->maxrah[s]) blk->maxrah[s] = r.rah;
      const double q = (r.dec0 - dlo) * per;  // not a number or infinite for a band of no width
      const int j = q >= kBands - 1 ? kBands - 1 : q > 0.0 ? static_cast<int>(q) : 0;
      blk->cls[i] = static_cast<uint8_t>(j);
      blk->present[s] |= uint64_t{1} << j;
      if (blk->lo[j] > blk->hi[j]) {
        blk->lo[j] = blk->hi[j] = r.dec0;
      } else {
        if (r.dec0 < blk->lo[j]) blk->lo[j] = r.dec0;
        if (r.dec0 > blk->hi[j]) blk->hi[j] = r.dec0;
      }
    }
  }

  // The bounds of the block's records under the prefilter b (sra_), and the classes it may read
  // for their declination: within the search's band (band_), and besides within each box of the
  // focus (box_); false when the block's records are all to be read.
  bool usable(const Block& blk, const PlaceBound& b) {
    if (!b.on || !blk.any) return false;
    // the prefilter's bounds with the block's largest values (as PlaceBound::skip computes them),
    // widened by a relative 1e-9: the prefilter may round its sums otherwise (a fused multiply-add)
    const double dt = std::fmax(std::fabs(b.year - static_cast<double>(blk.epmin)),
                                std::fabs(b.year - static_cast<double>(blk.epmax)));
    const double p = static_cast<double>(blk.maxplx) * b.R;
    const double sdec = ((static_cast<double>(blk.maxdecpm) * dt + p) * b.kdec + 1e-9) * (1.0 + 1e-9);
    if (!(blk.maxabsdec + sdec <= b.dlim)) return false;
    sra_ = ((static_cast<double>(blk.maxrapm) * dt + p) * b.kra + 1e-9) * (1.0 + 1e-9);
    const uint64_t always = uint64_t{1} << kAlways;
    band_ = always;
    for (int k = 0; k < SearchFocus::kBoxes; ++k) box_[k] = always;
    for (int j = 0; j < kBands; ++j) {
      if (blk.lo[j] > blk.hi[j]) continue;  // no record
      const double lo = blk.lo[j] - sdec, hi = blk.hi[j] + sdec;
      if (hi < b.d2 || lo > b.d1) continue;
      const uint64_t bit = uint64_t{1} << j;
      band_ |= bit;
      if (b.sky)
        for (int k = 0; k < SearchFocus::kBoxes; ++k)
          if (!(hi < b.fd2[k] || lo > b.fd1[k])) box_[k] |= bit;
    }
    return true;
  }

  // The classes of slab s that may be read: those of the boxes of the focus whose right
  // ascensions the slab's may meet (a turn either way included), or of the search's band.
  uint64_t slab_classes(const Block& blk, int s) const {
    const PlaceBound& b = *bound_;
    if (!b.sky) return band_;
    uint64_t m = uint64_t{1} << kAlways;
    const double lo = blk.minrah[s] - sra_, hi = blk.maxrah[s] + sra_;
    for (int k = 0; k < SearchFocus::kBoxes; ++k) {
      bool away = true;
      for (double turn : {0.0, -24.0, 24.0}) away = away && (hi + turn < b.fr1[k] || lo + turn > b.fr2[k]);
      if (!away) m |= box_[k];
    }
    return m & (band_ | (uint64_t{1} << kAlways));
  }

  // The records of slab s (bits from its first) the search reads: those of the classes
  // slab_classes gives.
  uint64_t slab_visits(const Block& blk, int s) const {
    const uint64_t read = slab_classes(blk, s);
    if ((read & blk.present[s]) == 0) return 0;
    const uint8_t* cls = blk.cls + s * 64;
    const int held = std::min(64, std::max(0, blk.count - s * 64));
    uint64_t m = 0;
    for (int j = 0; j < held; ++j) m |= ((read >> cls[j]) & 1u) << j;
    return m;
  }

  int32_t last_;
  std::vector<std::unique_ptr<Block>> blocks_;
  Room room_;
  size_t made_in_room_ = 0;
  // the search under way: its bound, and what it may read in the block and slab it is in
  const PlaceBound* bound_ = nullptr;
  int32_t at_block_ = -1;
  int at_slab_ = -1;
  const Block* blk_ = nullptr;
  bool ok_ = false;
  double sra_ = 0.0;
  uint64_t band_ = 0, box_[SearchFocus::kBoxes] = {}, visit_ = 0;
};
