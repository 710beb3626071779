// Reader of the JPL binary planetary ephemeris and the requests by body code.
//
// The file is a direct-access file of 8144-byte records: record 1 the header, record 2 the values
// of the constants, records 3 onward the Chebyshev coefficients of one interval each. Numbers are
// little-endian; with hosttype 0 every number kept from the file is byte-reversed.
#include "ephem/jplsub.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ephem/byteorder.h"
#include "formats/deheader.h"
#include "shared/failure.h"
#include "shared/textfmt.h"

namespace {

// Offsets of the header fields in record 1, from the layout.
constexpr const auto& H = de_header_layout;
constexpr size_t kTitleOff = at<char[252]>(H, "title");
constexpr size_t kNamesOff = at<char[2400]>(H, "conname");
constexpr size_t kSpanOff = at<double[3]>(H, "span");
constexpr size_t kNconstOff = at<int32_t>(H, "nconst");
constexpr size_t kAuOff = at<double>(H, "aukm");
constexpr size_t kEmratOff = at<double>(H, "emratio");
constexpr size_t kIptOff = at<int32_t[36]>(H, "coefptr");
constexpr size_t kNumdeOff = at<int32_t>(H, "ephnum");
constexpr size_t kLptOff = at<int32_t[3]>(H, "lpt");

// Components of each item: 3, the nutations 2.
int32_t components(int item) { return item == 12 ? 2 : 3; }

}  // namespace

void split(double x, double parts[2]) {
  parts[0] = std::trunc(x);
  parts[1] = x - parts[0];
  if (x >= 0.0 || parts[1] == 0.0) return;
  parts[0] = parts[0] - 1.0;
  parts[1] = parts[1] + 1.0;
}

JplReader::JplReader(std::string path, uint8_t hosttype_, bool kmflag_, bool baryflag_)
    : hosttype(hosttype_), kmflag(kmflag_), baryflag(baryflag_), namfil_(std::move(path)) {}

const JplReader::Header& JplReader::header() {
  if (first_) load();
  return hdr_;
}

// Opens the file and reads records 1 and 2 into the header. A header whose item table would make
// the reader leave its record buffer or its Chebyshev tables is refused as a file error.
void JplReader::load() {
  file_ = DirectFile(namfil_, reclen, DirectFile::Mode::Read);
  unsigned char rec[reclen];
  file_.read(1, rec);
  for (int l = 0; l < 3; ++l) std::memcpy(hdr_.title[l], rec + kTitleOff + de_title_line * l, de_title_line);
  std::memcpy(hdr_.conname, rec + kNamesOff, sizeof hdr_.conname);
  for (int i = 0; i < 3; ++i) hdr_.span[i] = get_field<double>(rec, kSpanOff + 8 * i);
  hdr_.nconst = get_field<int32_t>(rec, kNconstOff);
  hdr_.aukm = get_field<double>(rec, kAuOff);
  hdr_.emratio = get_field<double>(rec, kEmratOff);
  for (int k = 0; k < 12; ++k)
    for (int j = 0; j < 3; ++j) hdr_.coefptr[k][j] = get_field<int32_t>(rec, kIptOff + 4 * (3 * k + j));
  hdr_.ephnum = get_field<int32_t>(rec, kNumdeOff);
  for (int j = 0; j < 3; ++j) lpt_[j] = get_field<int32_t>(rec, kLptOff + 4 * j);
  if (hosttype == 0) {
    for (double& v : hdr_.span) rl8fix(v);
    rl8fix(hdr_.aukm);
    rl8fix(hdr_.emratio);
    i4fix(hdr_.nconst);
    i4fix(hdr_.ephnum);
    for (int32_t& v : lpt_) i4fix(v);
    for (auto& item : hdr_.coefptr)
      for (int32_t& v : item) i4fix(v);
  }
  file_.read(2, rec);
  for (int i = 0; i < 400; ++i) {
    hdr_.conval[i] = get_field<double>(rec, 8 * static_cast<size_t>(i));
    if (hosttype == 0) rl8fix(hdr_.conval[i]);
  }
  for (int j = 0; j < 3; ++j) hdr_.coefptr[12][j] = lpt_[j];
  nrl_ = 0;

  // Checks that protect the buffer and the tables (a file of another layout, or read with the
  // wrong byte order, fails here rather than reading outside the record).
  if (!(hdr_.span[2] > 0.0 && hdr_.span[2] <= 1.0e4) || !(hdr_.span[1] >= hdr_.span[0]) ||
      !(std::fabs(hdr_.span[0]) < 1.0e8) || !(std::fabs(hdr_.span[1]) < 1.0e8)) {
    file_error(namfil_, "record 1: bad span " + std::to_string(hdr_.span[0]) + " " +
                            std::to_string(hdr_.span[1]) + " " + std::to_string(hdr_.span[2]) +
                            " (not a JPL ephemeris, or of the other byte order)");
  }
  // The record number of a date, (date - first date) / days per record + 3, must fit a 32-bit
  // integer for every date of the span and for the dates up to a day before it that the split of
  // a date may give (a record of at least 0.001 day keeps those within 1000 records).
  if (!(hdr_.span[2] >= 1.0e-3)) {
    char days[32];
    std::snprintf(days, sizeof days, "%.6g", hdr_.span[2]);
    file_error(namfil_, std::string("record 1: ") + days + " days per record is below 0.001 day");
  }
  if (!((hdr_.span[1] - hdr_.span[0]) / hdr_.span[2] < 2.0e9)) {
    file_error(namfil_, "record 1: " + std::to_string(hdr_.span[2]) + " days per record gives more records than " +
                            "a file can number over the span " + std::to_string(hdr_.span[0]) + " to " +
                            std::to_string(hdr_.span[1]));
  }
  if (!(hdr_.aukm > 0.0)) file_error(namfil_, "record 1: bad astronomical unit");
  for (int k = 0; k < 13; ++k) {
    const int32_t* c = hdr_.coefptr[k];
    // Items 1 to 11 (the planets, the Moon and the Sun) are evaluated at every request that asks
    // for them: they must be present. The nutations and librations may be absent (a count of 0).
    if (c[1] == 0 && k >= 11) continue;
    if (c[1] <= 0) {
      file_error(namfil_, "record 1: item " + std::to_string(k + 1) + " has coefficient pointers " +
                              std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) +
                              ": " + (k >= 11 ? "a negative coefficient count" : "no coefficients"));
    }
    bool bad = c[0] < 1 || c[0] > ncoeffs || c[1] > 18 || c[2] < 1 || c[2] > ncoeffs;
    if (!bad) bad = int64_t{c[0]} - 1 + int64_t{c[1]} * components(k + 1) * int64_t{c[2]} > ncoeffs;
    if (bad) {
      file_error(namfil_, "record 1: item " + std::to_string(k + 1) + " has coefficient pointers " +
                              std::to_string(c[0]) + " " + std::to_string(c[1]) + " " +
                              std::to_string(c[2]) + " outside a record of " + std::to_string(ncoeffs) +
                              " coefficients");
    }
  }
  first_ = false;
}

// Chebyshev series of one item at the fraction t[0] of the record interval.
//   buf: the item's coefficients (the record from its first coefficient)
//   t: t[0] fraction in [0, 1] of the record interval, t[1] its length in the result time unit
//   ncf: coefficients per component (at most 18); ncm: components; na: sub-intervals per record
//   ifl: 1 positions, 2 positions and rates
//   pv: out, ncm values, then (ifl 2) ncm rates per result time unit
// The tables of Chebyshev values are kept between calls and reused for the same time.
void JplReader::interp(const double* buf, const double t[2], int32_t ncf, int32_t ncm, int32_t na, int32_t ifl,
                       double* pv) {
  Cheb& c = cheb_;
  double dna = static_cast<double>(na);
  double dt1 = std::trunc(t[0]);
  double temp = dna * t[0];
  int32_t l = static_cast<int32_t>(temp - dt1) + 1;
  // The fraction of a date's day may carry it up to a day past its record's interval: with many
  // sub-intervals that is past the last one, outside the item's coefficients. DE files (32 days,
  // at most 8 sub-intervals) never come near it.
  if (l < 1 || l > na) {
    file_error(namfil_, "record " + std::to_string(nrl_) + ": the date falls in sub-interval " + std::to_string(l) +
                            " of an item cut into " + std::to_string(na) + " per record");
  }
  double tc = 2.0 * (std::fmod(temp, 1.0) + dt1) - 1.0;
  if (tc != c.pc[1]) {
    c.np = 2;
    c.nv = 3;
    c.pc[1] = tc;
    c.twot = tc + tc;
  }
  if (c.np < ncf) {
    for (int32_t i = c.np; i < ncf; ++i) c.pc[i] = c.twot * c.pc[i - 1] - c.pc[i - 2];
    c.np = ncf;
  }
  // Coefficient j of component i in sub-interval l: buf[j + ncf * (i + ncm * (l - 1))].
  const double* block = buf + static_cast<ptrdiff_t>(ncf) * ncm * (l - 1);
  for (int32_t i = 0; i < ncm; ++i) {
    double s = 0.0;
    for (int32_t j = ncf - 1; j >= 0; --j) s = s + c.pc[j] * block[j + ncf * i];
    pv[i] = s;
  }
  if (ifl <= 1) return;
  double vfac = (dna + dna) / t[1];
  c.vc[2] = c.twot + c.twot;
  if (c.nv < ncf) {
    for (int32_t i = c.nv; i < ncf; ++i) c.vc[i] = c.twot * c.vc[i - 1] + c.pc[i - 1] + c.pc[i - 1] - c.vc[i - 2];
    c.nv = ncf;
  }
  for (int32_t i = 0; i < ncm; ++i) {
    double s = 0.0;
    for (int32_t j = ncf - 1; j >= 1; --j) s = s + c.vc[j] * block[j + ncf * i];
    pv[ncm + i] = s * vfac;
  }
}

void JplReader::state(const double date[2], const int32_t list[12], double pv[11][6], double nut[4],
                      int32_t& inside, bool bary) {
  inside = 1;
  if (first_) load();
  if (date[0] == 0.0) return;
  const uint64_t d0 = std::bit_cast<uint64_t>(date[0]), d1 = std::bit_cast<uint64_t>(date[1]);
  // (only for requests of positions and velocities: a position alone leaves the velocity's
  // places as they were)
  const bool whole = std::all_of(list, list + 12, [](int32_t l) { return l == 0 || l == 2; });
  if (whole && last_.held && last_.date[0] == d0 && last_.date[1] == d1 && last_.bary == bary &&
      std::equal(list, list + 12, last_.list)) {
    std::copy(last_.sun, last_.sun + 6, sunpv);
    for (int i = 0; i < 10; ++i)
      if (list[i] != 0) std::copy(last_.pv[i], last_.pv[i] + 6, pv[i]);
    if (list[10] > 0 && hdr_.coefptr[11][1] > 0) std::copy(last_.nut, last_.nut + 4, nut);
    if (list[11] > 0 && hdr_.coefptr[12][1] > 0) std::copy(last_.pv[10], last_.pv[10] + 6, pv[10]);
    return;
  }
  last_.held = false;

  const double* ss = hdr_.span;
  double pjd[4], w[2];
  double s = date[0] - 0.5;
  split(s, pjd);
  split(date[1], w);
  pjd[0] = pjd[0] + w[0] + 0.5;
  pjd[1] = pjd[1] + w[1];
  split(pjd[1], w);
  pjd[2] = w[0];
  pjd[3] = w[1];
  pjd[0] = pjd[0] + pjd[2];

  // A date that is not a number is outside the limits too.
  if (!(pjd[0] + pjd[3] >= ss[0] && pjd[0] + pjd[3] <= ss[1])) {
    std::string line = " ***  Requested JED," + fmt_f(date[0] + date[1], 12, 2) + " not within ephemeris limits," +
                       fmt_f(ss[0], 12, 2) + fmt_f(ss[1], 12, 2) + "  ***";
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    inside = 0;
    return;
  }

  int32_t nr = static_cast<int32_t>((pjd[0] - ss[0]) / ss[2]) + 3;
  if (pjd[0] == ss[1]) nr = nr - 1;
  double t[2];
  t[0] = ((pjd[0] - (static_cast<double>(nr - 3) * ss[2] + ss[0])) + pjd[3]) / ss[2];

  if (nr != nrl_) {
    nrl_ = nr;
    ++record_reads_;
    if (!file_.try_read(nr, buf_)) {
      nrl_ = 0;
      // The historical line below does not say which file: the file and record go to the error stream.
      std::fprintf(stderr, "%s: record %d is missing or cut short (the file holds %lld whole records of %zu bytes)\n",
                   namfil_.c_str(), nr, static_cast<long long>(file_.records()), reclen);
      stop_after_line(fmt_i(0, 3) + fmt_i(0, 3) + fmt_f(date[0], 12, 2) + fmt_f(date[1], 12, 2) +
                          fmt_a("ERROR RETURN IN STATE", 80),
                      kExitEphemerisError);
    }
    if (hosttype == 0)
      for (int32_t i = 0; i < ncoeffs; ++i) rl8fix(buf_[i]);
  }

  double aufac;
  if (kmflag) {
    t[1] = ss[2] * 86400.0;
    aufac = 1.0;
  } else {
    t[1] = ss[2];
    aufac = 1.0 / hdr_.aukm;
  }

  const int32_t (*ipt)[3] = hdr_.coefptr;
  interp(&buf_[ipt[10][0] - 1], t, ipt[10][1], 3, ipt[10][2], 2, sunpv);
  for (double& v : sunpv) v = v * aufac;

  for (int i = 0; i < 10; ++i) {
    if (list[i] == 0) continue;
    interp(&buf_[ipt[i][0] - 1], t, ipt[i][1], 3, ipt[i][2], list[i], pv[i]);
    for (int j = 0; j < 6; ++j) {
      if (i == 9 || bary) {
        pv[i][j] = pv[i][j] * aufac;
      } else {
        pv[i][j] = pv[i][j] * aufac - sunpv[j];
      }
    }
  }
  if (list[10] > 0 && ipt[11][1] > 0) interp(&buf_[ipt[11][0] - 1], t, ipt[11][1], 2, ipt[11][2], list[10], nut);
  if (list[11] > 0 && ipt[12][1] > 0) interp(&buf_[ipt[12][0] - 1], t, ipt[12][1], 3, ipt[12][2], list[11], pv[10]);

  last_.date[0] = d0;
  last_.date[1] = d1;
  std::copy(list, list + 12, last_.list);
  last_.bary = bary;
  std::copy(sunpv, sunpv + 6, last_.sun);
  for (int i = 0; i < 10; ++i)
    if (list[i] != 0) std::copy(pv[i], pv[i] + 6, last_.pv[i]);
  if (list[10] > 0 && ipt[11][1] > 0) std::copy(nut, nut + 4, last_.nut);
  if (list[11] > 0 && ipt[12][1] > 0) std::copy(pv[10], pv[10] + 6, last_.pv[10]);
  last_.held = whole;
}

void JplReader::pleph(double et, int32_t ntarg, int32_t ncent, double rrd[6], int32_t& inside) {
  double et2[2] = {et, 0.0};
  for (int j = 0; j < 6; ++j) rrd[j] = 0.0;
  if (ntarg == ncent) return;
  int32_t list[12] = {};
  double (*pv)[6] = pvp_;

  if (ntarg == 14) {
    if (header().coefptr[11][1] > 0) {
      list[10] = 2;
      state(et2, list, pv, rrd, inside);
      return;
    }
    stop_after_line(" *****  NO NUTATIONS ON THE EPHEMERIS FILE  *****", kExitEphemerisError);
  }
  if (ntarg == 15) {
    if (header().coefptr[12][1] > 0) {
      list[11] = 2;
      state(et2, list, pv, rrd, inside);
      for (int j = 0; j < 6; ++j) rrd[j] = pv[10][j];
      return;
    }
    stop_after_line(" *****  NO LIBRATIONS ON THE EPHEMERIS FILE  *****", kExitEphemerisError);
  }

  for (int32_t k : {ntarg, ncent}) {
    if (k <= 10) list[k - 1] = 2;
    if (k == 10) list[2] = 2;
    if (k == 3) list[9] = 2;
    if (k == 13) list[2] = 2;
  }
  state(et2, list, pv, rrd, inside, true);

  if (ntarg == 11 || ncent == 11)
    for (int j = 0; j < 6; ++j) pv[10][j] = sunpv[j];
  if (ntarg == 12 || ncent == 12)
    for (int j = 0; j < 6; ++j) pv[11][j] = 0.0;
  if (ntarg == 13 || ncent == 13)
    for (int j = 0; j < 6; ++j) pv[12][j] = pv[2][j];
  if (ntarg * ncent == 30 && ntarg + ncent == 13) {
    for (int j = 0; j < 6; ++j) pv[2][j] = 0.0;
  } else {
    if (list[2] == 2)
      for (int j = 0; j < 6; ++j) pv[2][j] = pv[2][j] - pv[9][j] / (1.0 + hdr_.emratio);
    if (list[9] == 2)
      for (int j = 0; j < 6; ++j) pv[9][j] = pv[9][j] + pv[2][j];
  }
  for (int j = 0; j < 6; ++j) rrd[j] = pv[ntarg - 1][j] - pv[ncent - 1][j];
}
