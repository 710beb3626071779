// The asteroid ephemeris ephem.tem: readers of the header records and of the data points, and the
// writers that the tools and the tests use to build such files.
#include "formats/ephemfile.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "shared/failure.h"

namespace {

// Reads record n whole into rec; a record that is missing or cut short is a file error that names
// the file, the record and the size of the file.
void read_record(const DirectFile& f, int64_t n, unsigned char* rec) {
  // A successful read ends here; all that follows only builds the message for a failed one.
  if (f.try_read(n, rec)) return;
  struct stat st;
  // If fstat fails the size counts as 0, so the message then says the record is missing.
  int64_t size = ::fstat(f.fd(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  // Records count from 1. Record 5 starts after 4 * 83 = 332 bytes: a file of 400 bytes has it cut
  // short, one of exactly 332 has it missing, and the message asks for bytes 333 to 415.
  int64_t start = (n - 1) * static_cast<int64_t>(ephem_reclen);
  std::string what = "record " + std::to_string(n) + (size > start ? " is cut short" : " is missing") +
                     " (the file is " + std::to_string(size) + " bytes long, record " + std::to_string(n) +
                     " needs bytes " + std::to_string(start + 1) + " to " +
                     std::to_string(start + static_cast<int64_t>(ephem_reclen)) + ")";
  // Callers decode rec without testing for failure, so they rely on this call not returning.
  file_error(f.path(), what);
}

}  // namespace

// One buffer serves all four records, so each must be decoded before the next read overwrites it.
// Values are returned as found; ephem_header_problem judges the ranges.
EphemHeader read_ephem_header(const DirectFile& f) {
  EphemHeader h{};
  unsigned char rec[ephem_reclen];

  read_record(f, 2, rec);
  // Text fields are fixed-width and blank-padded, with no terminating zero: handle them by their
  // size, not as C strings.
  get_into(rec, at<char[25]>(ephem_name_layout, "name"), h.name);

  read_record(f, 3, rec);
  constexpr const auto& L3 = ephem_ident_layout;
  get_into(rec, at<char[80]>(L3, "iden"), h.iden);
  get_into(rec, at<uint8_t>(L3, "batch"), h.batch);
  get_into(rec, at<char>(L3, "outmode"), h.outmode);
  get_into(rec, at<char>(L3, "fdisp"), h.fdisp);

  read_record(f, 4, rec);
  constexpr const auto& L4 = ephem_start_layout;
  get_into(rec, at<double>(L4, "jd0"), h.jd0);
  get_into(rec, at<int32_t>(L4, "numeph"), h.numeph);
  get_into(rec, at<double>(L4, "units"), h.units);

  read_record(f, 5, rec);
  constexpr const auto& L5 = ephem_body_layout;
  get_into(rec, at<char[7]>(L5, "ref"), h.ref);
  // Fields are packed without padding. This double starts at byte 7, so it has to be copied out
  // rather than read through a double pointer.
  get_into(rec, at<double>(L5, "diam"), h.diam);
  get_into(rec, at<double>(L5, "hcoef"), h.hcoef);
  get_into(rec, at<double>(L5, "gcoef"), h.gcoef);
  get_into(rec, at<double>(L5, "bmv"), h.bmv);
  return h;
}

// n is the record number in the file, not an index of points: the first point is n = 7.
EphemPoint read_ephem_point(const DirectFile& f, int64_t n) {
  unsigned char rec[ephem_reclen];
  read_record(f, n, rec);
  EphemPoint p;
  constexpr const auto& L = ephem_point_layout;
  get_into(rec, at<double>(L, "jd"), p.jd);
  get_into(rec, at<double>(L, "ra"), p.ra);
  get_into(rec, at<double>(L, "dec"), p.dec);
  get_into(rec, at<double>(L, "rg"), p.rg);
  get_into(rec, at<double>(L, "sel"), p.sel);
  return p;
}

void write_ephem_header(DirectFile& f, const EphemHeader& h) {
  unsigned char rec[ephem_reclen];

  // Records 1 and 6 hold no fields, so the same blank buffer is written to both.
  std::memset(rec, ' ', sizeof rec);
  f.write(1, rec);
  f.write(6, rec);

  std::memset(rec, ' ', sizeof rec);
  put_field(rec, at<char[25]>(ephem_name_layout, "name"), h.name);
  f.write(2, rec);

  // The buffer still holds record 2 but needs no clearing: the fields of record 3 fill 80 + 1 + 1
  // + 1 = 83 bytes and replace all of it. A gap in that layout would let parts of the name
  // through.
  constexpr const auto& L3 = ephem_ident_layout;
  put_field(rec, at<char[80]>(L3, "iden"), h.iden);
  put_field(rec, at<uint8_t>(L3, "batch"), h.batch);
  put_field(rec, at<char>(L3, "outmode"), h.outmode);
  put_field(rec, at<char>(L3, "fdisp"), h.fdisp);
  f.write(3, rec);

  // Records with binary numbers are padded with zeros instead of blanks; here the fields end at
  // byte 20 of 83.
  std::memset(rec, 0, sizeof rec);
  constexpr const auto& L4 = ephem_start_layout;
  put_field(rec, at<double>(L4, "jd0"), h.jd0);
  put_field(rec, at<int32_t>(L4, "numeph"), h.numeph);
  put_field(rec, at<double>(L4, "units"), h.units);
  f.write(4, rec);

  std::memset(rec, 0, sizeof rec);
  constexpr const auto& L5 = ephem_body_layout;
  put_field(rec, at<char[7]>(L5, "ref"), h.ref);
  put_field(rec, at<double>(L5, "diam"), h.diam);
  put_field(rec, at<double>(L5, "hcoef"), h.hcoef);
  put_field(rec, at<double>(L5, "gcoef"), h.gcoef);
  put_field(rec, at<double>(L5, "bmv"), h.bmv);
  f.write(5, rec);
}

void write_ephem_point(DirectFile& f, int64_t n, const EphemPoint& p) {
  unsigned char rec[ephem_reclen];
  // The fields take only 40 bytes; clearing first keeps stray stack contents out of the other 43.
  std::memset(rec, 0, sizeof rec);
  constexpr const auto& L = ephem_point_layout;
  put_field(rec, at<double>(L, "jd"), p.jd);
  put_field(rec, at<double>(L, "ra"), p.ra);
  put_field(rec, at<double>(L, "dec"), p.dec);
  put_field(rec, at<double>(L, "rg"), p.rg);
  put_field(rec, at<double>(L, "sel"), p.sel);
  f.write(n, rec);
}

EphemHeader make_ephem_header(const std::string& name, char fdisp, double jd0, int32_t numeph, double units,
                              double diam) {
  EphemHeader h{};
  std::memset(h.name, ' ', sizeof h.name);
  // A name over 25 characters is cut; a shorter one keeps the blanks set above, so "Ceres" is
  // followed by 20 of them.
  std::memcpy(h.name, name.data(), name.size() < sizeof h.name ? name.size() : sizeof h.name);
  std::memset(h.iden, ' ', sizeof h.iden);
  h.batch = 0;
  h.outmode = ' ';
  h.fdisp = fdisp;
  h.jd0 = jd0;
  h.numeph = numeph;
  h.units = units;
  std::memset(h.ref, ' ', sizeof h.ref);
  h.diam = diam;
  h.hcoef = 0.0;
  h.gcoef = 0.0;
  h.bmv = 0.0;
  return h;
}

namespace {
std::string value_text(double v) {
  char b[40];
  // Ten significant digits keep the half day of a Julian date: 2341972.5 prints in full.
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}
// "" when lo <= v <= hi (and v is a number), else "<what> <v> is outside lo to hi".
std::string outside(const char* what, double v, double lo, double hi, const char* unit) {
  // Both limits are accepted. NaN fails both comparisons and so gets the message.
  if (v >= lo && v <= hi) return "";
  return std::string(what) + " " + value_text(v) + " is outside " + value_text(lo) + " to " + value_text(hi) + unit;
}
}  // namespace

std::string ephem_header_problem(const EphemHeader& h) {
  std::string bad = outside("record 5: the diameter", h.diam, 0.0, ephem_max_diameter_km, " km");
  // The step is tested only when the diameter passed, so one problem is reported at a time. The
  // negated condition also rejects NaN.
  if (bad.empty() && !(h.units > 0.0 && h.units <= 1000.0))
    bad = "record 4: the step " + value_text(h.units) + " is not above 0 and at most 1000 days";
  return bad;
}

std::string ephem_point_problem(const EphemPoint& p) {
  // Runs before the range tests, so an infinity gets this message too.
  for (double v : {p.jd, p.ra, p.dec, p.rg, p.sel})
    if (!std::isfinite(v)) return "a value is not a number";
  // All five texts are built before the loop starts, and the first non-empty one wins: with right
  // ascension 370 and declination 95, only right ascension is reported.
  for (std::string bad : {outside("the time", p.jd, ephem_min_jd, ephem_max_jd, " (JD)"),
                          outside("right ascension", p.ra, 0.0, 360.0, " degrees"),
                          outside("declination", p.dec, -90.0, 90.0, " degrees"),
                          outside("geocentric distance", p.rg, ephem_min_rg_au, ephem_max_rg_au, " AU"),
                          outside("solar elongation", p.sel, 0.0, 180.0, " degrees")})
    if (!bad.empty()) return bad;
  return "";
}
