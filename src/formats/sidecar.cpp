// The identity and quality sidecar of a Gaia zone file.
#include "formats/sidecar.h"

#include <sys/stat.h>

#include <cstring>

#include "formats/gaiafile.h"
#include "shared/failure.h"
#include "shared/recfile.h"
#include "shared/textfmt.h"

void GaiaSidecar::pack(unsigned char* out) const {
  constexpr const auto& L = sidecar_layout;
  std::memset(out, 0, length);
  put_field(out, at<int64_t>(L, "source_id"), source_id);
  put_field(out, at<float>(L, "ruwe"), ruwe);
  put_field(out, at<int16_t>(L, "astrometric_params_solved"), astrometric_params_solved);
  put_field(out, at<int8_t>(L, "duplicated_source"), duplicated_source);
  put_field(out, at<int8_t>(L, "ipd_frac_multi_peak"), ipd_frac_multi_peak);
  put_field(out, at<int8_t>(L, "non_single_star"), non_single_star);
  put_field(out, at<int8_t>(L, "phot_variable_flag"), phot_variable_flag);
}

GaiaSidecar GaiaSidecar::unpack(const unsigned char* in) {
  constexpr const auto& L = sidecar_layout;
  GaiaSidecar s;
  get_into(in, at<int64_t>(L, "source_id"), s.source_id);
  get_into(in, at<float>(L, "ruwe"), s.ruwe);
  get_into(in, at<int16_t>(L, "astrometric_params_solved"), s.astrometric_params_solved);
  get_into(in, at<int8_t>(L, "duplicated_source"), s.duplicated_source);
  get_into(in, at<int8_t>(L, "ipd_frac_multi_peak"), s.ipd_frac_multi_peak);
  get_into(in, at<int8_t>(L, "non_single_star"), s.non_single_star);
  get_into(in, at<int8_t>(L, "phot_variable_flag"), s.phot_variable_flag);
  return s;
}

std::string gaia_sidecar_name(const std::string& dir, int32_t nz) { return dir + "zone" + fmt_im(nz, 4, 4) + ".sid"; }

const char* variable_flag_text(int8_t code) {
  switch (code) {
    case 0: return "NOT_AVAILABLE";
    case 1: return "CONSTANT";
    case 2: return "VARIABLE";
    default: return "";
  }
}

int8_t variable_flag_code(const std::string& text) {
  for (int8_t c = 0; c <= 2; ++c)
    if (text == variable_flag_text(c)) return c;
  return -1;
}

std::optional<GaiaSidecar> read_gaia_sidecar(const std::string& dir, int32_t nz, int64_t n) {
  const std::string path = gaia_sidecar_name(dir, nz);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size % static_cast<off_t>(GaiaSidecar::length) != 0)
    file_error(path, "size " + std::to_string(st.st_size) + " is not a whole number of 20-byte records");
  // A sidecar describes its zone file record by record: one of another length was written for
  // other zone files, and its records would name the wrong stars.
  struct stat cst;
  const std::string cat = gaia_star_name(dir, nz);
  if (::stat(cat.c_str(), &cst) == 0 &&
      st.st_size / static_cast<off_t>(GaiaSidecar::length) != cst.st_size / static_cast<off_t>(GaiaRecord::length))
    file_error(path, "holds " + std::to_string(st.st_size / static_cast<off_t>(GaiaSidecar::length)) + " records, " +
                         cat + " " + std::to_string(cst.st_size / static_cast<off_t>(GaiaRecord::length)) +
                         ": it was written for other zone files");
  DirectFile f(path, GaiaSidecar::length, DirectFile::Mode::Read);
  unsigned char buf[GaiaSidecar::length];
  if (n < 1 || !f.try_read(n, buf)) return std::nullopt;
  return GaiaSidecar::unpack(buf);
}
