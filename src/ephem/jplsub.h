// Reader of the JPL binary planetary ephemeris (DE440 layout) and requests by body.
#pragma once
#include <cstdint>
#include <string>

#include "formats/deheader.h"
#include "shared/recfile.h"

// Date split into a whole part (floor of x) and a fraction in [0, 1).
void split(double x, double parts[2]);

// The planetary-ephemeris reader: opens its file at the first request and keeps it open, holds
// the header, one buffered data record and the shared Chebyshev tables.
class JplReader {
 public:
  static constexpr int32_t ncoeffs = 1018;   // coefficients per data record
  static constexpr size_t reclen = de_reclen;     // bytes per record

  struct Header {
    double conval[400] = {};   // values of the first 400 constants (record 2)
    double span[3] = {};       // first date, last date, days per data record
    double aukm = 0.0;         // kilometres per astronomical unit
    double emratio = 0.0;      // Earth-Moon mass ratio
    int32_t ephnum = 0;        // ephemeris number
    int32_t nconst = 0;        // number of constants
    int32_t coefptr[13][3] = {};  // per item: first coefficient (from 1), coefficients, sub-intervals
    char conname[400][6] = {};
    char title[3][84] = {};
  };

  // The reader's settings, fixed for its life:
  //   path: the DE file
  //   hosttype: 1 on a little-endian host, 0 to reverse every number read
  //   kmflag: results in km and km/s instead of AU and AU/day (the program never asks for it)
  //   baryflag: items 1-9 of state() relative to the solar-system barycentre instead of the Sun
  JplReader(std::string path, uint8_t hosttype, bool kmflag = false, bool baryflag = false);

  const uint8_t hosttype;
  const bool kmflag;
  const bool baryflag;
  double sunpv[6] = {};      // barycentric Sun of the last evaluation

  // Loads the header when not yet loaded. A file error names the file when it cannot be opened,
  // records 1 and 2 cannot be read, or the header is implausible (a span that is not increasing
  // dates, or an item table that would reach beyond a record of 1018 coefficients or 18
  // coefficients per component): such a file is another layout or of the other byte order.
  const Header& header();

  // State of the items in list at the two-part date (date[0] + date[1], Julian ephemeris date;
  // date[0] exactly 0 only loads the header). list[i-1] for items 1-10, list[10] the nutations,
  // list[11] the librations: 0 nothing, 1 positions, 2 positions and rates. pv[i-1] receives item
  // i (AU, AU/day, or km, km/s with kmflag; items 1-9 relative to the Sun unless baryflag, item 10
  // geocentric), pv[10] the librations; nut the nutations in longitude and obliquity and their
  // rates (radians, per day). inside is 1 within the file's span, else 0: the out-of-range line is
  // then written on standard output and nothing is changed. A data record missing from the file
  // writes the record-error line and ends the run.
  void state(const double date[2], const int32_t list[12], double pv[11][6], double nut[4], int32_t& inside) {
    state(date, list, pv, nut, inside, baryflag);
  }

  // Position (AU, or km with kmflag) and velocity (AU/day, or km/s) of target relative to centre
  // at Julian ephemeris date et.
  // Codes: 1 Mercury .. 10 Moon, 11 Sun, 12 solar-system barycentre, 13 Earth-Moon barycentre,
  // 14 nutations, 15 librations (targets only). inside as for state(), untouched when
  // target == centre.
  void pleph(double et, int32_t ntarg, int32_t ncent, double rrd[6], int32_t& inside);

  // Number of data-record reads done so far (for tests of the buffering).
  int64_t record_reads() const { return record_reads_; }

 private:
  struct Cheb {
    double pc[18] = {1.0, 0.0};
    double vc[18] = {0.0, 1.0};
    int32_t np = 2, nv = 3;
    double twot = 0.0;
  };
  void load();
  // state() with items 1-9 relative to the barycentre when bary, else to the Sun (pleph asks for
  // barycentric items whatever the reader's baryflag).
  void state(const double date[2], const int32_t list[12], double pv[11][6], double nut[4], int32_t& inside,
             bool bary);
  void interp(const double* buf, const double t[2], int32_t ncf, int32_t ncm, int32_t na, int32_t ifl, double* pv);

  std::string namfil_;
  DirectFile file_;
  bool first_ = true;
  Header hdr_;
  int32_t lpt_[3] = {};
  double buf_[1500] = {};
  int32_t nrl_ = 0;
  Cheb cheb_;
  double pvp_[13][6] = {};   // pleph's columns
  int64_t record_reads_ = 0;
  // The last evaluation within the limits, given again for the same request (the same date parts
  // to the bit, list and frame): pleph is asked for several pairs at one instant.
  struct Last {
    bool held = false;
    uint64_t date[2] = {};
    int32_t list[12] = {};
    bool bary = false;
    double pv[11][6] = {};
    double nut[4] = {};
    double sun[6] = {};
  };
  Last last_;
};
