// Exchange sort and de-duplication of the events of a window.
#include "catalog/sortclean.h"

#include <cmath>
#include <cstring>

namespace {

double event_time(const unsigned char* rec) { return get_field<double>(rec, event_time_offset); }

bool is_gaia(const unsigned char* rec) { return std::memcmp(rec + event_catcode_offset, "GA  ", 4) == 0; }

}  // namespace

// Passes over neighbouring records, with both read before either is written, carry the latest time
// to the end.
void sort(DirectFile& evfile, int32_t n) {
  if (n <= 1) return;
  unsigned char a[event_reclen];
  unsigned char b[event_reclen];
  for (int32_t pass = 1; pass <= n; ++pass) {
    bool exchanged = false;
    for (int32_t j = 1; j <= n - 1; ++j) {
      evfile.read(j, a);
      evfile.read(j + 1, b);
      // Only a strictly later record moves back, so equal times keep their order.
      if (event_time(a) > event_time(b)) {
        evfile.write(j, b);
        evfile.write(j + 1, a);
        exchanged = true;
      }
    }
    if (!exchanged) break;
  }
}

// Expects records 1 to n in ascending time. Survivors go to the scratch file and are copied back
// after the pass, so the group search still reads the unchanged list; n then drops to their count.
void EventCleaner::clean(DirectFile& evfile, int32_t& n) {
  if (!scratch_.is_open()) scratch_ = DirectFile::temporary("cleanscr", event_reclen);
  unsigned char rec[event_reclen];
  for (;;) {
    int32_t i = 1;
    int32_t j = 0;
    while (i <= n) {
      evfile.read(i, rec);
      double t0 = event_time(rec);
      int32_t k = 0;
      int32_t last = 0;
      int32_t last_gaia = 0;
      for (int32_t l = 1; l <= n; ++l) {
        evfile.read(l, rec);
        if (std::fabs(event_time(rec) - t0) < clean_window) {
          ++k;
          last = l;
          if (is_gaia(rec)) last_gaia = l;
        }
      }
      int32_t keep = 0;
      if (k == 1) {
        keep = i;
      } else if (last_gaia > 0) {
        keep = last_gaia;
      }
      if (keep > 0) {
        evfile.read(keep, rec);
        scratch_.write(++j, rec);
      }
      // A time that is not a number matches nothing, itself included, so k is 0 and the record
      // drops out; last is still 0 then, and last + 1 would restart at record 1 forever.
      i = k == 0 ? i + 1 : last + 1;
    }
    for (int32_t l = 1; l <= j; ++l) {
      scratch_.read(l, rec);
      evfile.write(l, rec);
    }
    if (j == n) return;
    n = j;
  }
}
