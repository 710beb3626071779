// The asteroid ephemeris ephem.tem: readers of the header records and of the data points, and the
// writers that the tools and the tests use to build such files.
#include "driver/ephemfile.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "shared/failure.h"

namespace {

// Reads record n whole into rec; a record that is missing or cut short is a file error that names
// the file, the record and the size of the file.
void read_record(const DirectFile& f, int64_t n, unsigned char* rec) {
  if (f.try_read(n, rec)) return;
  struct stat st;
  // If the size cannot be had it counts as 0, and the record is reported as missing.
  int64_t size = ::fstat(f.fd(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  // Records count from 1. In a file of 200 bytes, record 3 starts at offset 166 and is cut short,
  // while record 4 starts at 249 and is missing.
  int64_t start = (n - 1) * static_cast<int64_t>(ephem_reclen);
  std::string what = "record " + std::to_string(n) + (size > start ? " is cut short" : " is missing") +
                     " (the file is " + std::to_string(size) + " bytes long, record " + std::to_string(n) +
                     " needs bytes " + std::to_string(start + 1) + " to " +
                     std::to_string(start + static_cast<int64_t>(ephem_reclen)) + ")";
  // The readers use rec right after this function, so they rely on file_error not returning.
  file_error(f.path(), what);
}

}  // namespace

// One buffer serves all four records, so the fields of each are copied out before the next read.
EphemHeader read_ephem_header(const DirectFile& f) {
  EphemHeader h{};
  unsigned char rec[ephem_reclen];

  read_record(f, 2, rec);
  std::memcpy(h.name, rec, sizeof h.name);

  read_record(f, 3, rec);
  std::memcpy(h.iden, rec, sizeof h.iden);
  h.batch = rec[80];
  h.outmode = static_cast<char>(rec[81]);
  h.fdisp = static_cast<char>(rec[82]);

  read_record(f, 4, rec);
  h.jd0 = get_field<double>(rec, 0);
  h.numeph = get_field<int32_t>(rec, 8);
  // The fields are packed without padding: numeph ends at byte 11 and units follows at 12, not on
  // an 8-byte boundary.
  h.units = get_field<double>(rec, 12);

  read_record(f, 5, rec);
  std::memcpy(h.ref, rec, sizeof h.ref);
  h.diam = get_field<double>(rec, 7);
  h.hcoef = get_field<double>(rec, 15);
  h.gcoef = get_field<double>(rec, 23);
  h.bmv = get_field<double>(rec, 31);
  return h;
}

// n is the record number in the file, not the index of the point: the first point is record 7.
EphemPoint read_ephem_point(const DirectFile& f, int64_t n) {
  unsigned char rec[ephem_reclen];
  read_record(f, n, rec);
  EphemPoint p;
  p.jd = get_field<double>(rec, 0);
  p.ra = get_field<double>(rec, 8);
  p.dec = get_field<double>(rec, 16);
  p.rg = get_field<double>(rec, 24);
  p.sel = get_field<double>(rec, 32);
  return p;
}

void write_ephem_header(DirectFile& f, const EphemHeader& h) {
  unsigned char rec[ephem_reclen];

  std::memset(rec, ' ', sizeof rec);
  f.write(1, rec);
  f.write(6, rec);

  std::memset(rec, ' ', sizeof rec);
  std::memcpy(rec, h.name, sizeof h.name);
  f.write(2, rec);

  // The buffer still holds the name, but iden covers bytes 0 to 79 and the next three lines set 80
  // to 82, so nothing of it is left.
  std::memcpy(rec, h.iden, sizeof h.iden);
  rec[80] = h.batch;
  rec[81] = static_cast<unsigned char>(h.outmode);
  rec[82] = static_cast<unsigned char>(h.fdisp);
  f.write(3, rec);

  // Zeros replace the text of the previous record in the bytes that no field of this one fills.
  std::memset(rec, 0, sizeof rec);
  put_field(rec, 0, h.jd0);
  put_field(rec, 8, h.numeph);
  put_field(rec, 12, h.units);
  f.write(4, rec);

  std::memset(rec, 0, sizeof rec);
  std::memcpy(rec, h.ref, sizeof h.ref);
  put_field(rec, 7, h.diam);
  put_field(rec, 15, h.hcoef);
  put_field(rec, 23, h.gcoef);
  put_field(rec, 31, h.bmv);
  f.write(5, rec);
}

// n counts file records as in read_ephem_point; a value below 7 would overwrite the header area.
// The five values fill 40 bytes and the rest of the record is zero.
void write_ephem_point(DirectFile& f, int64_t n, const EphemPoint& p) {
  unsigned char rec[ephem_reclen];
  std::memset(rec, 0, sizeof rec);
  put_field(rec, 0, p.jd);
  put_field(rec, 8, p.ra);
  put_field(rec, 16, p.dec);
  put_field(rec, 24, p.rg);
  put_field(rec, 32, p.sel);
  f.write(n, rec);
}

EphemHeader make_ephem_header(const std::string& name, char fdisp, double jd0, int32_t numeph, double units,
                              double diam) {
  EphemHeader h{};
  std::memset(h.name, ' ', sizeof h.name);
  // A name longer than 25 characters is cut and a shorter one keeps its trailing blanks; no
  // terminating null is stored, so name must be read by its length.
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
