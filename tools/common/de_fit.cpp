// Chebyshev fits of ERFA's analytic models written in the JPL DE440 binary layout.
#include "common/de_fit.h"

#include <erfa.h>
#include <erfam.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/deheader.h"
#include "shared/failure.h"
#include "shared/recfile.h"

namespace {

// Builds a binary ephemeris file by sampling analytic models and fitting Chebyshev polynomials to
// the samples. write_de_file widens the requested span to whole records, writes a header, a
// constants record and the data records to a temporary file, and renames that file last. For each
// item and sub-interval it calls fit_sub_interval, which samples de_model at the nodes; de_model
// combines ERFA's results with pluto_helio. The table kIpt supplies both the pointers in the
// header and the place of each coefficient, so a change there moves both together.
constexpr size_t kReclen = de_reclen;
// Doubles in one record. write_de_file writes kReclen bytes straight from vectors of this length,
// so kReclen must not exceed 1018 * 8 = 8144.
constexpr int kNcoeffs = 1018;

// DE440's item table: first coefficient (from 1), coefficients per component, sub-intervals.
constexpr int32_t kIpt[13][3] = {
    {3, 14, 4},   {171, 10, 2}, {231, 13, 2}, {309, 11, 1}, {342, 8, 1},  {366, 7, 1},  {387, 6, 1},
    {405, 6, 1},  {423, 6, 1},  {441, 13, 8}, {753, 11, 2}, {819, 10, 4}, {899, 10, 4}};

// Constants of record 2, with DE440's values.
struct Constant {
  // Padded with blanks to six characters, because the header copy takes de_name_width bytes
  // without looking for the end of the string.
  const char* name;
  double value;
};
// The index ties a name in record 1 to its value in record 2, so both loops must run over this
// table in the same order. The GM values are in AU^3/day^2.
constexpr Constant kConstants[] = {
    {"DENUM ", 440.0},
    {"CLIGHT", 299792.458},
    {"AU    ", de_au_km},
    {"EMRAT ", de_emrat},
    {"GM1   ", 4.912500194889318e-11},
    {"GM2   ", 7.243452332644119e-10},
    {"GMB   ", 8.997011392947347e-10},
    {"GM4   ", 9.549548829725812e-11},
    {"GM5   ", 2.825345825225792e-07},
    {"GM6   ", 8.45970599337629e-08},
    {"GM7   ", 1.29202656496824e-08},
    {"GM8   ", 1.524357347885194e-08},
    {"GM9   ", 2.175096464893358e-12},
    {"GMS   ", 0.00029591220828411956},
};

// ICRS vector of a vector referred to the mean equator and equinox of J2000.0 (frame bias).
void j2000_to_icrs(double p[3]) {
  // The bias matrix rb leads from the ICRS to the J2000.0 mean frame, so its transpose, applied by
  // eraTrxp, leads back. The precession matrices are by-products and stay unused.
  double rb[3][3], rp[3][3], rbp[3][3];
  eraBp06(ERFA_DJ00, 0.0, rb, rp, rbp);
  double q[3];
  eraTrxp(rb, p, q);
  for (int i = 0; i < 3; ++i) p[i] = q[i];
}

// Heliocentric Pluto (AU, ICRS) from mean elements of the ecliptic and equinox J2000.0 with
// linear rates (accurate to arcminutes over 1900-2100).
void pluto_helio(double jd, double p[3]) {
  const double d2r = ERFA_DD2R;
  // Julian centuries from J2000.0, the unit of the linear rates below.
  double t = (jd - ERFA_DJ00) / ERFA_DJC;
  double a = 39.48211675 - 0.00031596 * t;
  double e = 0.24882730 + 0.00005170 * t;
  double inc = (17.14001206 + 0.00004818 * t) * d2r;
  double l = (238.92903833 + 145.20780515 * t) * d2r;
  // Longitude of perihelion, measured through the node, not the argument of perihelion; the node
  // is subtracted further down to get w.
  double peri = (224.06891629 - 0.04062942 * t) * d2r;
  double node = (110.30393684 - 0.01183482 * t) * d2r;
  // Mean anomaly brought into -pi..pi; at t = 0 it is 238.929 - 224.069 = 14.860 degrees.
  double m = std::remainder(l - peri, 2.0 * ERFA_DPI);
  double ea = m + e * std::sin(m);
  // Newton's method on Kepler's equation. The count bounds the loop in case rounding keeps the
  // step above 1e-15.
  for (int k = 0; k < 50; ++k) {
    double d = (ea - e * std::sin(ea) - m) / (1.0 - e * std::cos(ea));
    ea -= d;
    if (std::fabs(d) < 1e-15) break;
  }
  // Position in the orbital plane with x toward perihelion; the next lines turn it by w,
  // inclination and node into the ecliptic frame.
  double xo = a * (std::cos(ea) - e), yo = a * std::sqrt(1.0 - e * e) * std::sin(ea);
  double w = peri - node;
  double cw = std::cos(w), sw = std::sin(w), cn = std::cos(node), sn = std::sin(node), ci = std::cos(inc),
         si = std::sin(inc);
  double xe = (cw * cn - sw * sn * ci) * xo + (-sw * cn - cw * sn * ci) * yo;
  double ye = (cw * sn + sw * cn * ci) * xo + (-sw * sn + cw * cn * ci) * yo;
  double ze = (sw * si) * xo + (cw * si) * yo;
  double eps = 84381.406 * ERFA_DAS2R;  // obliquity of J2000.0 (IAU 2006)
  // Rotation about the x axis, which points to the equinox and so is shared by ecliptic and
  // equator.
  p[0] = xe;
  p[1] = ye * std::cos(eps) - ze * std::sin(eps);
  p[2] = ye * std::sin(eps) + ze * std::cos(eps);
  j2000_to_icrs(p);
}

// Writes every byte or reports the file.
void write_all(int fd, const void* data, size_t n, const std::string& name) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    // An interrupted call wrote nothing and is repeated; a short write goes on from where it
    // stopped. A return of 0 counts as an error, since the loop could otherwise spin forever.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) file_error(name, std::string("write error: ") + std::strerror(errno));
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Fits n Chebyshev coefficients per component to item k over [t0, t0 + h] by interpolation at
// the n Chebyshev nodes of the first kind (near the best uniform approximation); positions in km
// (angles in radians for the nutations).
void fit_sub_interval(int item, double t0, double h, int n, int ncm, double* out, bool nutations) {
  // Samples are stored component after component: component i at node k is f[i * n + k].
  std::vector<double> f(static_cast<size_t>(n) * ncm);
  std::vector<double> x(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    // Nodes run from near +1 down to near -1 and never touch the ends. With n = 14 and h = 8 the
    // first is x = 0.9937, that is t0 + 7.975 days.
    x[k] = std::cos(ERFA_DPI * (k + 0.5) / n);
    double jd = t0 + 0.5 * h * (x[k] + 1.0);
    double pv[6];
    // Zero samples give zero coefficients, without the cost of the nutation series. Two values
    // suffice because item 12 has two components.
    if (item == 12 && !nutations) {
      pv[0] = pv[1] = 0.0;
    } else {
      de_model(item, jd, pv);
    }
    double scale = item == 12 ? 1.0 : de_au_km;
    for (int i = 0; i < ncm; ++i) f[static_cast<size_t>(i) * n + k] = pv[i] * scale;
  }
  // Discrete cosine sum over the nodes, where cos(j * pi * (k + 0.5) / n) is T_j at node k. The
  // term j = 0 has half the weight, so the polynomial is the plain sum of c_j * T_j. Two samples
  // of 5 give c_0 = 10 / 2 = 5, and c_1 = 0 because the cosines cancel.
  for (int i = 0; i < ncm; ++i) {
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += f[static_cast<size_t>(i) * n + k] * std::cos(j * ERFA_DPI * (k + 0.5) / n);
      out[j + n * i] = (j == 0 ? 1.0 : 2.0) * s / n;
    }
  }
}

// The time of day can be fixed text because record limits fall on the grid, which starts at a
// Julian date ending in .5, or midnight. A date that ERFA rejects prints as zeros with JAN.
std::string epoch_line(const char* what, double jd) {
  int iy, im, id;
  double fd;
  char text[96];
  static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (eraJd2cal(jd, 0.0, &iy, &im, &id, &fd) != 0) iy = im = id = 0;
  std::snprintf(text, sizeof text, "%s Epoch: JED= %10.1f %04d-%s-%02d 00:00:00", what, jd, iy,
                months[(im >= 1 && im <= 12) ? im - 1 : 0], id);
  return text;
}

// Pads with blanks or cuts to width and writes no terminating null. The caller must keep off +
// width inside the record.
void put_text(unsigned char* rec, size_t off, const std::string& text, size_t width) {
  std::memset(rec + off, ' ', width);
  std::memcpy(rec + off, text.data(), std::min(text.size(), width));
}

}  // namespace

void de_model_earth(double jd, double bary[6], double helio[6]) {
  double pvh[2][3], pvb[2][3];
  eraEpv00(jd, 0.0, pvh, pvb);
  for (int j = 0; j < 3; ++j) {
    bary[j] = pvb[0][j];
    bary[3 + j] = pvb[1][j];
    helio[j] = pvh[0][j];
    helio[3 + j] = pvh[1][j];
  }
}

void de_model(int item, double jd, double out[6]) {
  // Items outside 1..12 return these zeros rather than an error, and item 12 leaves its last two
  // values zero.
  for (int j = 0; j < 6; ++j) out[j] = 0.0;
  if (item == 12) {
    // Rates by a central difference of one hour.
    const double dt = 1.0 / 24.0;
    double dp0, de0, dp1, de1, dp2, de2;
    eraNut06a(jd, 0.0, &dp0, &de0);
    eraNut06a(jd - dt, 0.0, &dp1, &de1);
    eraNut06a(jd + dt, 0.0, &dp2, &de2);
    out[0] = dp0;
    out[1] = de0;
    out[2] = (dp2 - dp1) / (2.0 * dt);
    out[3] = (de2 - de1) / (2.0 * dt);
    return;
  }
  if (item < 1 || item > 11) return;
  double bary[6], helio[6];
  de_model_earth(jd, bary, helio);
  double moon[2][3];
  // The lunar series is evaluated only for the two items that use it.
  if (item == 3 || item == 10) eraMoon98(jd, 0.0, moon);
  switch (item) {
    case 10:
      for (int j = 0; j < 3; ++j) {
        out[j] = moon[0][j];
        out[3 + j] = moon[1][j];
      }
      return;
    case 3:
      for (int j = 0; j < 3; ++j) {
        // Moves from the Earth toward the Moon by 1/82.30057 of their distance: about 4671 km for
        // 384400 km.
        out[j] = bary[j] + moon[0][j] / (1.0 + de_emrat);
        out[3 + j] = bary[3 + j] + moon[1][j] / (1.0 + de_emrat);
      }
      return;
    default:
      break;
  }
  double sun[6];
  // The Earth cancels out of the difference, leaving the Sun relative to the barycentre, in
  // velocity as well as position.
  for (int j = 0; j < 6; ++j) sun[j] = bary[j] - helio[j];
  if (item == 11) {
    for (int j = 0; j < 6; ++j) out[j] = sun[j];
    return;
  }
  double p[3], v[3];
  if (item == 9) {
    // The two-body orbit yields positions only, so the velocity is a central difference over one
    // day.
    const double dt = 0.5;
    double p1[3], p2[3];
    pluto_helio(jd, p);
    pluto_helio(jd - dt, p1);
    pluto_helio(jd + dt, p2);
    for (int j = 0; j < 3; ++j) v[j] = (p2[j] - p1[j]) / (2.0 * dt);
  } else {
    double pv[2][3];
    eraPlan94(jd, 0.0, item, pv);
    for (int j = 0; j < 3; ++j) {
      p[j] = pv[0][j];
      v[j] = pv[1][j];
    }
    // Pluto's vector has already had this rotation inside pluto_helio. The matrix is constant, so
    // the velocity turns the same way.
    j2000_to_icrs(p);
    j2000_to_icrs(v);
  }
  for (int j = 0; j < 3; ++j) {
    out[j] = p[j] + sun[j];
    out[3 + j] = v[j] + sun[3 + j];
  }
}

DeFitResult write_de_file(const DeFitRequest& req) {
  // Written as a negated conjunction so that a NaN in either date is refused too.
  if (!(req.start >= de_first_allowed && req.end <= de_last_allowed && req.end > req.start)) {
    input_error("mkde: the span must lie within JD " + std::to_string(de_first_allowed) + " to " +
                std::to_string(de_last_allowed) + " (1900 to 2100) with end after start; got " +
                std::to_string(req.start) + " to " + std::to_string(req.end));
  }
  DeFitResult res;
  // Rounds outward to the grid. A request of 2451545.0 to 2451600.5 gives k0 = floor(5136.27) =
  // 5136 and k1 = 5138, so two records from 2451536.5 to 2451600.5.
  double k0 = std::floor((req.start - de_grid_origin) / de_record_days);
  double k1 = std::ceil((req.end - de_grid_origin) / de_record_days);
  if (k1 <= k0) k1 = k0 + 1;
  res.first = de_grid_origin + k0 * de_record_days;
  res.last = de_grid_origin + k1 * de_record_days;
  res.records = static_cast<int>(k1 - k0);

  // In the output's own folder, so the final rename stays within one file system.
  std::string tmpl = req.path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) file_error(req.path, std::string("cannot create a temporary file beside it: ") + std::strerror(errno));
  std::string tmp(name.data());
  // Closes and deletes the temporary file when an exception leaves the function early.
  struct Guard {
    // A reference, so that setting fd to -1 before the explicit close keeps the destructor from
    // closing it again.
    int& fd;
    std::string tmp;
    bool done = false;
    ~Guard() {
      if (fd >= 0) ::close(fd);
      if (!done) ::unlink(tmp.c_str());
    }
  } guard{fd, tmp};
  ::fchmod(fd, 0644);

  // Record 1: header.
  std::vector<unsigned char> rec(kReclen, 0);
  constexpr const auto& H = de_header_layout;
  constexpr size_t title = at<char[252]>(H, "title"), names = at<char[2400]>(H, "conname");
  put_text(rec.data(), title,
           req.nutations ? "ERFA MODELS IN DE440 LAYOUT: EPV00 MOON98 PLAN94 NUT06A, PLUTO 2-BODY, NO LIBRATIONS"
                         : "ERFA MODELS IN DE440 LAYOUT: EPV00 MOON98 PLAN94, NO NUTATIONS OR LIBRATIONS",
           de_title_line);
  put_text(rec.data(), title + de_title_line, epoch_line("Start", res.first), de_title_line);
  put_text(rec.data(), title + 2 * de_title_line, epoch_line("Final", res.last), de_title_line);
  // Unused name slots hold blanks, not null bytes.
  std::memset(rec.data() + names, ' ', H.field("conname").width());
  const int32_t nconst = static_cast<int32_t>(sizeof kConstants / sizeof kConstants[0]);
  for (int i = 0; i < nconst; ++i)
    std::memcpy(rec.data() + names + de_name_width * i, kConstants[i].name, de_name_width);
  const double span[3] = {res.first, res.last, de_record_days};
  put_field(rec.data(), at<double[3]>(H, "span"), span);
  put_field(rec.data(), at<int32_t>(H, "nconst"), nconst);
  put_field(rec.data(), at<double>(H, "aukm"), de_au_km);
  put_field(rec.data(), at<double>(H, "emratio"), de_emrat);
  int32_t coefptr[12][3];
  for (int k = 0; k < 12; ++k)
    for (int j = 0; j < 3; ++j) coefptr[k][j] = kIpt[k][j];
  put_field(rec.data(), at<int32_t[12][3]>(H, "coefptr"), coefptr);
  put_field(rec.data(), at<int32_t>(H, "ephnum"), int32_t{440});
  // The thirteenth item, the librations, has its own header field. Its block runs from 899 over 10
  // * 3 * 4 = 120 values to 1018, the end of the record.
  const int32_t lpt[3] = {kIpt[12][0], kIpt[12][1], kIpt[12][2]};
  put_field(rec.data(), at<int32_t[3]>(H, "lpt"), lpt);
  write_all(fd, rec.data(), kReclen, tmp);

  // Record 2: constants.
  std::vector<double> vals(kNcoeffs, 0.0);
  for (int i = 0; i < nconst; ++i) vals[i] = kConstants[i].value;
  write_all(fd, vals.data(), kReclen, tmp);

  // Data records.
  std::vector<double> c(kNcoeffs);
  for (int r = 0; r < res.records; ++r) {
    // Clears the libration block as well, which the item loop does not reach.
    std::fill(c.begin(), c.end(), 0.0);
    double t0 = res.first + r * de_record_days;
    // The record's own dates take the first two places, which is why the table starts at
    // coefficient 3.
    c[0] = t0;
    c[1] = t0 + de_record_days;
    for (int item = 1; item <= 12; ++item) {
      const int32_t* ipt = kIpt[item - 1];
      int n = ipt[1], na = ipt[2], ncm = item == 12 ? 2 : 3;
      double h = de_record_days / na;
      // Sub-intervals follow one another, each holding n values per component. Mercury's second
      // starts at c[2 + 14 * 3] = c[44], and Venus follows the fourth at c[170].
      for (int l = 0; l < na; ++l)
        fit_sub_interval(item, t0 + l * h, h, n, ncm, &c[ipt[0] - 1 + static_cast<size_t>(l) * n * ncm],
                         req.nutations);
    }
    write_all(fd, c.data(), kReclen, tmp);
  }
  // Data reaches the disk before the rename, so the final name does not come to stand for an
  // incomplete file. EINVAL is let pass, as some files do not support syncing.
  if (::fsync(fd) != 0 && errno != EINVAL) file_error(tmp, std::string("cannot flush: ") + std::strerror(errno));
  int f = fd;
  fd = -1;
  if (::close(f) != 0) file_error(tmp, std::string("cannot close: ") + std::strerror(errno));
  if (std::rename(tmp.c_str(), req.path.c_str()) != 0)
    file_error(req.path, "cannot rename " + tmp + " to it: " + std::strerror(errno));
  guard.done = true;
  return res;
}

std::string de_cached_file(const std::string& folder, double start, double end) {
  char name[96];
  std::snprintf(name, sizeof name, "/erfa-de-v1-%.1f-%.1f.bin", start, end);  // v: the fit's version
  std::string path = folder + name;
  // A readable file is reused without a look at its contents, so a change to the models or the fit
  // needs a new version in the name.
  if (::access(path.c_str(), R_OK) == 0) return path;
  ::mkdir(folder.c_str(), 0755);
  DeFitRequest req;
  req.start = start;
  req.end = end;
  req.path = path;
  req.nutations = false;
  write_de_file(req);
  return path;
}
