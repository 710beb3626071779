// Gaia zone files: record layout, zone numbers and file names.
#include "formats/gaiafile.h"

#include "shared/recfile.h"
#include "shared/failure.h"
#include "shared/freefmt.h"
#include "shared/textfmt.h"

#include <climits>
#include <vector>

void GaiaRecord::pack(unsigned char* out) const {
  pack_record(*this, out);
}

GaiaRecord GaiaRecord::unpack(const unsigned char* in) { return unpack_record<GaiaRecord>(in); }

int32_t gaia_zone(double dec) {
  // A limit that is not a number, or beyond the poles, is held to the first or last zone so that
  // the zone number always names one of the 90 files.
  double half = (dec + 90.0) * 0.5;
  if (!(half >= 0.0)) return 0;
  if (half >= 90.0) return 1780;
  int32_t nz = 20 * static_cast<int32_t>(half);
  if (nz == 1800) nz = 1780;
  return nz;
}

std::string gaia_index_name(const std::string& dir, int32_t nz) { return dir + "zone" + fmt_im(nz, 4, 4) + ".acc"; }

std::string gaia_star_name(const std::string& dir, int32_t nz) { return dir + "zone" + fmt_im(nz, 4, 4) + ".cat"; }

GaiaIndex read_gaia_index(FreeFormatReader& in) {
  GaiaIndex idx;
  int64_t next = 1;
  for (int b = 0; b < 96; ++b) {
    std::vector<std::string> v = in.read(3);
    std::string where = "line " + std::to_string(in.line()) + " (bin " + std::to_string(b + 1) + ")";
    if (v.size() < 3) file_error(in.path(), where + ": a slash before the three values of the bin");
    idx.ralow[b] = in.to_real(v[0]);
    idx.istart[b] = in.to_int(v[1]);
    idx.count[b] = in.to_int(v[2]);
    if (idx.count[b] < 0) file_error(in.path(), where + ": negative record count " + v[2]);
    // The bins that hold records share out the star file in order: each starts right after the
    // one before, the first at record 1. (An empty bin's first record is not used.)
    if (idx.count[b] > 0 && idx.istart[b] != next) {
      file_error(in.path(), where + ": first record " + v[1] + ", expected " + std::to_string(next) +
                                " (right after the bins before)");
    }
    int64_t iend = static_cast<int64_t>(idx.istart[b]) + idx.count[b] - 1;
    if (iend > INT32_MAX || iend < INT32_MIN) file_error(in.path(), where + ": record numbers out of range");
    idx.iend[b] = static_cast<int32_t>(iend);
    if (idx.count[b] > 0) next = iend + 1;
  }
  idx.lastzone = idx.iend[95];
  if (idx.count[95] == 0) {
    idx.lastzone = 0;
    for (int b = 94; b >= 0; --b) {
      if (idx.count[b] > 0) {
        idx.lastzone = idx.iend[b];
        break;
      }
    }
  }
  return idx;
}

int32_t gaia_bin(double t) {
  double q = 4.0 * t;
  if (!(q >= 0.0)) return 1;
  if (q >= 96.0) return 96;
  return static_cast<int32_t>(q) + 1;
}
