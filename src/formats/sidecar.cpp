// The identity and quality sidecar of a Gaia zone file.
#include "formats/sidecar.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "formats/gaiafile.h"
#include "shared/failure.h"
#include "shared/recfile.h"
#include "shared/textfmt.h"

// Converts Gaia sidecar records to and from their 20-byte form and reads them by number from the
// file beside a zone file. Opening checks the file's size against the record length and the zone
// file; reading then unpacks one record and refuses it if sidecar_problem objects. Packing and
// unpacking do not call that check themselves, so code that packs a record has to do so first.
void GaiaSidecar::pack(unsigned char* out) const {
  std::memset(out, 0, length);  // the padding
  pack_record(*this, out);
}

GaiaSidecar GaiaSidecar::unpack(const unsigned char* in) { return unpack_record<GaiaSidecar>(in); }

// There is no separator added, so dir must end in its own slash.
std::string gaia_sidecar_name(const std::string& dir, int32_t nz) { return dir + "zone" + fmt_im(nz, 4, 4) + ".sid"; }

const char* variable_flag_text(int8_t code) {
  switch (code) {
    case 0: return "NOT_AVAILABLE";
    case 1: return "CONSTANT";
    case 2: return "VARIABLE";
    default: return "";
  }
}

// Searches the texts of variable_flag_text, so the loop bound must follow the codes in its switch.
// An empty text matches none of them and gives -1, the code whose text is empty.
int8_t variable_flag_code(const std::string& text) {
  for (int8_t c = 0; c <= 2; ++c)
    if (text == variable_flag_text(c)) return c;
  return -1;
}

std::string sidecar_problem(const GaiaSidecar& s) {
  auto bad = [](const char* field, long long v) { return std::string(field) + " " + std::to_string(v) + " is out of its range"; };
  if (s.source_id < 0) return bad("source_id", s.source_id);
  // NaN passes as unknown, while infinity and negative values are refused.
  if (!std::isnan(s.ruwe) && !(s.ruwe >= 0.0f && std::isfinite(s.ruwe)))
    return "ruwe " + std::to_string(s.ruwe) + " is neither unknown (NaN) nor a non-negative number";
  if (s.astrometric_params_solved < -1 || s.astrometric_params_solved > 127)
    return bad("astrometric_params_solved", s.astrometric_params_solved);
  if (s.duplicated_source < -1 || s.duplicated_source > 1) return bad("duplicated_source", s.duplicated_source);
  if (s.ipd_frac_multi_peak < -1 || s.ipd_frac_multi_peak > 100) return bad("ipd_frac_multi_peak", s.ipd_frac_multi_peak);
  // No upper test is needed, as an int8_t cannot exceed 127.
  if (s.non_single_star < -1) return bad("non_single_star", s.non_single_star);
  if (s.phot_variable_flag < -1 || s.phot_variable_flag > 2) return bad("phot_variable_flag", s.phot_variable_flag);
  return "";
}

std::optional<DirectFile> open_gaia_sidecar(const std::string& dir, int32_t nz) {
  const std::string path = gaia_sidecar_name(dir, nz);
  struct stat st;
  // A missing sidecar is an ordinary case and gives nothing; from here on, a mismatch in size is
  // an error.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A remainder means a cut or foreign file: 50 bytes would be two records and 10 bytes over.
  if (st.st_size % static_cast<off_t>(GaiaSidecar::length) != 0)
    file_error(path, "size " + std::to_string(st.st_size) + " is not a whole number of 20-byte records");
  // A sidecar describes its zone file record by record: one of another length was written for
  // other zone files, and its records would name the wrong stars.
  struct stat cst;
  const std::string cat = gaia_star_name(dir, nz);
  // Compares record counts, not bytes, as the two record lengths are separate constants. When the
  // zone file cannot be examined, the comparison is skipped.
  if (::stat(cat.c_str(), &cst) == 0 &&
      st.st_size / static_cast<off_t>(GaiaSidecar::length) != cst.st_size / static_cast<off_t>(GaiaRecord::length))
    file_error(path, "holds " + std::to_string(st.st_size / static_cast<off_t>(GaiaSidecar::length)) + " records, " +
                         cat + " " + std::to_string(cst.st_size / static_cast<off_t>(GaiaRecord::length)) +
                         ": it was written for other zone files");
  return DirectFile(path, GaiaSidecar::length, DirectFile::Mode::Read);
}

std::optional<GaiaSidecar> read_gaia_sidecar(const DirectFile& f, int64_t n) {
  unsigned char buf[GaiaSidecar::length];
  // Records count from 1, so 0 and negative numbers give nothing without a read.
  if (n < 1 || !f.try_read(n, buf)) return std::nullopt;
  GaiaSidecar s = GaiaSidecar::unpack(buf);
  if (std::string bad = sidecar_problem(s); !bad.empty()) file_error(f.path(), "record " + std::to_string(n) + ": " + bad);
  return s;
}

// Opens the file and repeats the size checks on each call; for many records of one zone, keep the
// DirectFile and use the other overload.
std::optional<GaiaSidecar> read_gaia_sidecar(const std::string& dir, int32_t nz, int64_t n) {
  std::optional<DirectFile> f = open_gaia_sidecar(dir, nz);
  if (!f) return std::nullopt;
  return read_gaia_sidecar(*f, n);
}
