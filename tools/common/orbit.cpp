// Asteroid orbits for mkephem.
#include "common/orbit.h"

#include <algorithm>
#include <boost/numeric/odeint.hpp>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>

#include "common/csvtable.h"
#include "common/toolcli.h"
#include "time/calendar.h"

namespace {

// Turns asteroid orbital elements into positions on the sky. read_elements_file reads a CSV table
// or MPCORB lines and find_object picks an entry; OrbitModel then makes a state from it,
// integrates it in time, and astrometric_place corrects for light time as seen from the Earth. The
// frame of a state depends on the model: barycentric when perturbed, heliocentric when not, so a
// state must stay with the model that made it. A state carries no date, so the caller keeps track
// of it, starting from the elements' epoch.
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// Carriage returns are stripped too, so files with Windows line ends read the same. A blank string
// gives an empty one.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Columns count from 1 and include both ends: 27 to 35 is substr(26, 9). A line that ends before
// the last column gives false, as does text that is not a number.
bool column_number(const std::string& line, int first, int last, double& v) {
  if (static_cast<int>(line.size()) < last) return false;
  return parse_number(line.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1)), v);
}

// Digits stand for themselves and letters go on from A = 10 to V = 31. '0' gives -1, since no
// month or day is zero.
int packed_digit(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  return -1;
}

}  // namespace

Elements elements_from_mpcorb(const std::string& line, const std::string& where) {
  Elements el;
  // Throws with the column range and the quantity, for fields without which there is no orbit.
  auto need = [&](int a, int b, const char* what, double& v) {
    if (!column_number(line, a, b, v))
      throw ToolError(where + ": columns " + std::to_string(a) + "-" + std::to_string(b) + " (" + what +
                      ") do not hold a number");
  };
  need(27, 35, "mean anomaly", el.ma);
  need(38, 46, "argument of perihelion", el.peri);
  need(49, 57, "node", el.node);
  need(60, 68, "inclination", el.i);
  need(71, 79, "eccentricity", el.e);
  need(93, 103, "semi-major axis", el.a);
  // H and G may be blank; they fall back to 0 and 0.15 instead of rejecting the line.
  if (!column_number(line, 9, 13, el.h)) el.h = 0.0;
  if (!column_number(line, 15, 19, el.g)) el.g = 0.15;
  // Within the line, because the semi-major axis above already required 103 columns. For example
  // K239D is 20, 23, month 9, day 13: 2023 September 13, JD 2460200.5.
  std::string ep = line.substr(20, 5);
  int century = ep[0] == 'I' ? 18 : ep[0] == 'J' ? 19 : ep[0] == 'K' ? 20 : -1;
  int month = packed_digit(ep[3]), day = packed_digit(ep[4]);
  if (century < 0 || !std::isdigit(static_cast<unsigned char>(ep[1])) ||
      !std::isdigit(static_cast<unsigned char>(ep[2])) || month < 1 || month > 12 || day < 1 || day > 31)
    throw ToolError(where + ": columns 21-25 \"" + ep + "\" are not a packed epoch");
  int year = century * 100 + (ep[1] - '0') * 10 + (ep[2] - '0');
  el.epoch = julian(year, month, day, 0, 0, 0.0);
  // Lines without the readable name from column 167 on use the designation in the first seven
  // columns.
  el.name = line.size() >= 167 ? trim(line.substr(166, 28)) : "";
  if (el.name.empty()) el.name = trim(line.substr(0, 7));
  // The negated form also refuses NaN. elements_state relies on this check, as it takes the square
  // root of 1 - e * e and divides by a cubed.
  if (!(el.e >= 0.0 && el.e < 1.0) || !(el.a > 0.0)) throw ToolError(where + ": not an elliptic orbit");
  return el;
}

std::vector<Elements> read_elements_file(const std::string& path) {
  std::string first;
  // A CSV table names its columns in its first line that is not a comment.
  std::string line;
  bool csv = false;
  // This reader serves only to tell the format; the file is opened again below and read from its
  // start.
  for (TextLines in(path); in.next(line);) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    csv = t.find(',') != std::string::npos && t.find("epoch") != std::string::npos;
    break;
  }
  std::vector<Elements> out;
  if (csv) {
    CsvTable tab(path);
    // The order fixes the meaning of idx and v below: v[1] is the epoch and v[7] the mean anomaly.
    // Entry 0 is text, so the number loop starts at 1.
    const char* names[] = {"name", "epoch_mjd", "a", "e", "i", "om", "w", "ma"};
    int idx[8];
    for (int k = 0; k < 8; ++k) {
      idx[k] = tab.column(names[k]);
      if (idx[k] < 0) throw ToolError(path + ": the header has no column \"" + names[k] + "\"");
    }
    // Optional columns: a negative index or a field that is not a number keeps the default in
    // Elements.
    int ih = tab.column("H"), ig = tab.column("G"), id = tab.column("diameter_km");
    std::vector<std::string> f;
    while (tab.next(f)) {
      std::string where = path + ":" + std::to_string(tab.line());
      // Must come before the row is indexed, since the column indexes are valid only for a row as
      // long as the header.
      if (f.size() != tab.columns()) throw ToolError(where + ": " + std::to_string(f.size()) + " fields, the header names " + std::to_string(tab.columns()));
      double v[8];
      for (int k = 1; k < 8; ++k)
        if (!parse_number(f[static_cast<size_t>(idx[k])], v[k]))
          throw ToolError(where + ": " + names[k] + " \"" + f[static_cast<size_t>(idx[k])] + "\" is not a number");
      Elements el;
      el.name = trim(f[static_cast<size_t>(idx[0])]);
      // Modified Julian date to Julian date: 60200 becomes 2460200.5.
      el.epoch = v[1] + 2400000.5;
      el.a = v[2], el.e = v[3], el.i = v[4], el.node = v[5], el.peri = v[6], el.ma = v[7];
      double x;
      if (ih >= 0 && parse_number(f[static_cast<size_t>(ih)], x)) el.h = x;
      if (ig >= 0 && parse_number(f[static_cast<size_t>(ig)], x)) el.g = x;
      if (id >= 0 && parse_number(f[static_cast<size_t>(id)], x)) el.diameter = x;
      if (!(el.e >= 0.0 && el.e < 1.0) || !(el.a > 0.0)) throw ToolError(where + ": not an elliptic orbit");
      out.push_back(el);
    }
  } else {
    TextLines in(path);
    while (in.next(line)) {
      const long n = in.line();
      if (line.size() < 103) continue;
      double v;
      // Only lines with numbers in both places count as data. Past this point a bad field is an
      // error, not a skipped line.
      if (!column_number(line, 27, 35, v) || !column_number(line, 93, 103, v)) continue;  // header lines
      out.push_back(elements_from_mpcorb(line, path + ":" + std::to_string(n)));
    }
  }
  if (out.empty()) throw ToolError(path + ": no orbital elements found (CSV table or MPCORB lines)");
  return out;
}

// Returns a reference into list, which must outlive it. Matching ignores case, and the first match
// in list order wins. An exact name or leading number anywhere in the list goes before a match on
// a word.
const Elements& find_object(const std::vector<Elements>& list, const std::string& key, const std::string& path) {
  if (key.empty()) {
    if (list.size() == 1) return list[0];
    throw ToolError(path + ": holds " + std::to_string(list.size()) + " objects; name the one wanted");
  }
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string k = lower(trim(key));
  std::string num = k;
  // Lets "(1)" be asked for as "1".
  if (num.size() > 2 && num.front() == '(' && num.back() == ')') num = num.substr(1, num.size() - 2);
  for (const Elements& el : list) {
    std::string n = lower(el.name);
    if (n == k) return el;
    // "1 ceres (a801 aa)" or "(1) ceres": the number
    std::string lead = n;
    if (!lead.empty() && lead[0] == '(') lead = lead.substr(1);
    size_t end = 0;
    while (end < lead.size() && std::isdigit(static_cast<unsigned char>(lead[end]))) ++end;
    // Compares the whole run of digits, so "1" finds "(1) Ceres" but not "10 Hygiea".
    if (end > 0 && lead.substr(0, end) == num) return el;
  }
  // Blanks around both strings, and in place of parentheses, make the search match whole words
  // only: " ceres " is in " 1 ceres ".
  std::string word(1, ' ');
  word.append(k).push_back(' ');
  for (const Elements& el : list) {
    std::string n(1, ' ');
    n.append(lower(el.name)).push_back(' ');
    for (char& c : n)
      if (c == '(' || c == ')') c = ' ';
    if (n.find(word) != std::string::npos) return el;
  }
  throw ToolError(path + ": no object \"" + key + "\"");
}

std::array<double, 6> elements_state(const Elements& el, double gms) {
  // Kepler's equation by Newton's method, then the orbital-plane state rotated to the ecliptic
  // and from the ecliptic to the equator of J2000.
  double m = std::remainder(el.ma * kDeg, 2.0 * kPi);
  // At high eccentricity the mean anomaly is a poor start. With e = 0.9 and m = 0.1 the first step
  // would jump to 0.96, past the solution near 0.63; such orbits start from pi.
  double e = el.e;
  double ea = e < 0.8 ? m : kPi;
  for (int it = 0; it < 100; ++it) {
    double d = (ea - e * std::sin(ea) - m) / (1.0 - e * std::cos(ea));
    ea -= d;
    if (std::fabs(d) < 1e-15) break;
  }
  // Mean motion in radians per day, about 0.0172 for a = 1 AU. The rate of the eccentric anomaly
  // follows from differentiating Kepler's equation, and the velocities from differentiating xp and
  // yp.
  double n = std::sqrt(gms / (el.a * el.a * el.a));
  double ce = std::cos(ea), se = std::sin(ea), b = el.a * std::sqrt(1.0 - e * e);
  double xp = el.a * (ce - e), yp = b * se;
  double edot = n / (1.0 - e * ce);
  double vxp = -el.a * se * edot, vyp = b * ce * edot;
  double cw = std::cos(el.peri * kDeg), sw = std::sin(el.peri * kDeg);
  double cn = std::cos(el.node * kDeg), sn = std::sin(el.node * kDeg);
  double ci = std::cos(el.i * kDeg), si = std::sin(el.i * kDeg);
  // Unit vectors in the ecliptic frame: p toward perihelion, q 90 degrees ahead of it in the
  // direction of motion.
  double px = cw * cn - sw * sn * ci, py = cw * sn + sw * cn * ci, pz = sw * si;
  double qx = -sw * cn - cw * sn * ci, qy = -sw * sn + cw * cn * ci, qz = cw * si;
  double ecl[6] = {xp * px + yp * qx, xp * py + yp * qy, xp * pz + yp * qz,
                   vxp * px + vyp * qx, vxp * py + vyp * qy, vxp * pz + vyp * qz};
  double eps = 84381.448 / 3600.0 * kDeg, c = std::cos(eps), s = std::sin(eps);
  return {ecl[0], c * ecl[1] - s * ecl[2], s * ecl[1] + c * ecl[2],
          ecl[3], c * ecl[4] - s * ecl[5], s * ecl[4] + c * ecl[5]};
}

DeConstants de_constants(JplReader& de) {
  // DE440's values, AU^3/day^2
  DeConstants k{{2.9591220828411956e-04, 4.912500194889318e-11, 7.243452332644119e-10, 0.0, 9.549548829725812e-11,
                 2.825345825225792e-07, 8.45970599337629e-08, 1.29202656496824e-08, 1.524357347885194e-08, 0.0},
                299792.458 * 86400.0 / 149597870.7, 0};
  double gmb = 8.997011392947347e-10, emrat = 81.30056822149722, clight = 299792.458, au = 149597870.7;
  const JplReader::Header& h = de.header();
  // Replaces a default only when the file has the constant, and counts the replacements. The name
  // is built with its length because the six characters need not end in a null; the limit of 400
  // bounds the scan whatever nconst says.
  auto find = [&](const char* name, double& v) {
    for (int i = 0; i < h.nconst && i < 400; ++i) {
      std::string n(h.conname[i], 6);
      if (trim(n) == name) {
        v = h.conval[i];
        ++k.from_file;
        return;
      }
    }
  };
  // Positions match the indexes of gm, with the Sun at 0. Index 3 is empty because the Earth's
  // value is derived from GMB below.
  const char* names[] = {"GMS", "GM1", "GM2", "", "GM4", "GM5", "GM6", "GM7", "GM8"};
  for (int b = 0; b < 9; ++b)
    if (names[b][0]) find(names[b], k.gm[b]);
  find("GMB", gmb);
  find("EMRAT", emrat);
  find("CLIGHT", clight);
  find("AU", au);
  // Splits the Earth-Moon sum by the mass ratio: of 8.99701e-10 the Earth gets 8.88769e-10 and the
  // Moon, at index 9, 1.09319e-11.
  k.gm[3] = gmb * emrat / (1.0 + emrat);
  k.gm[9] = gmb / (1.0 + emrat);
  // Kilometres per second to AU per day, about 173.14.
  k.c = clight * 86400.0 / au;
  return k;
}

OrbitModel::OrbitModel(JplReader& de, const DeConstants& k, bool perturbed_, double t0)
    : perturbed(perturbed_), de_(de), k_(k), t0_(t0) {}

// State of a body relative to the solar system barycentre (12). Here code 3 is the Earth itself. A
// date the ephemeris does not cover throws, so integration stops rather than going on with a
// meaningless position.
void OrbitModel::body(int code, double t, double out[6]) const {
  int32_t inside = 1;
  de_.pleph(t, code, 12, out, inside);
  if (inside == 0) {
    char b[160];
    const double* span = de_.header().span;
    std::snprintf(b, sizeof b, "the DE file does not cover JD %.6f (it covers %.1f to %.1f)", t, span[0], span[1]);
    throw ToolError(b);
  }
}

// The elements are relative to the Sun, so the perturbed model adds the Sun's position and
// velocity at the epoch. The result holds at el.epoch, and that date must lie within the
// ephemeris.
State OrbitModel::initial_state(const Elements& el) {
  State x = elements_state(el, k_.gm[0]);
  if (perturbed) {
    double sun[6];
    body(11, el.epoch, sun);
    for (int j = 0; j < 6; ++j) x[static_cast<size_t>(j)] += sun[j];
  }
  return x;
}

void OrbitModel::derivative(const State& x, State& dxdt, double s) const {
  // The integrator counts days from t0_, which keeps its time variable small and its rounding
  // finer than with full Julian dates.
  double t = t0_ + s;
  double acc[3] = {0, 0, 0};
  if (!perturbed) {
    double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    // The Sun sits at the origin here, hence the minus sign; below, d points from the asteroid to
    // the body and the factor is positive.
    double f = -k_.gm[0] / (r2 * std::sqrt(r2));
    for (int j = 0; j < 3; ++j) acc[j] = f * x[static_cast<size_t>(j)];
  } else {
    // Entry b of bodies and entry b of gm must describe the same body. Barycentric axes are taken
    // as inertial, so no term for the Sun's own acceleration is needed.
    for (int b = 0; b < 10; ++b) {
      double p[6];
      body(bodies[b], t, p);
      double d[3] = {p[0] - x[0], p[1] - x[1], p[2] - x[2]};
      double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      double f = k_.gm[b] / (r2 * std::sqrt(r2));
      for (int j = 0; j < 3; ++j) acc[j] += f * d[j];
    }
  }
  dxdt = {x[3], x[4], x[5], acc[0], acc[1], acc[2]};
}

// Odeint's stepper copies its scratch arrays before first use; GCC's optimiser flags that copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void OrbitModel::propagate(State& x, double t1, double t2) const {
  if (t1 == t2) return;
  namespace odeint = boost::numeric::odeint;
  auto stepper = odeint::make_controlled(tol, tol, odeint::runge_kutta_fehlberg78<State>());
  // The sign of the first step must match the direction of integration. A span shorter than half a
  // day is tried in one step: -0.01 days gives dt = -0.01. Later steps are sized by the error
  // control.
  double dt = t2 > t1 ? 0.5 : -0.5;
  if (std::fabs(t2 - t1) < 0.5) dt = t2 - t1;
  odeint::integrate_adaptive(
      stepper, [this](const State& y, State& dy, double s) { derivative(y, dy, s); }, x, t1 - t0_, t2 - t0_, dt);
}
#pragma GCC diagnostic pop

std::array<double, 3> OrbitModel::barycentric(const State& x, double t) const {
  // The Sun must be taken at the same t as the state x.
  if (perturbed) return {x[0], x[1], x[2]};
  double sun[6];
  body(11, t, sun);
  return {x[0] + sun[0], x[1] + sun[1], x[2] + sun[2]};
}

Place astrometric_place(const OrbitModel& m, const State& x, double t, double c) {
  double earth[6], sun[6];
  m.body(3, t, earth);
  m.body(11, t, sun);
  // Light time by iteration: the Earth stays at t while the asteroid moves back to t - tau. The
  // first pass uses tau = 0; at a distance of 1 AU the next uses 0.005776 days, about 499 seconds.
  double tau = 0.0, d[3] = {0, 0, 0}, dist = 0.0;
  for (int it = 0; it < 20; ++it) {
    // Each pass starts again from the state at t, so x is unchanged and integration errors do not
    // add up from pass to pass.
    State y = x;
    m.propagate(y, t, t - tau);
    std::array<double, 3> b = m.barycentric(y, t - tau);
    for (int j = 0; j < 3; ++j) d[j] = b[static_cast<size_t>(j)] - earth[j];
    dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double next = dist / c;
    bool done = std::fabs(next - tau) < 1e-12;
    tau = next;
    if (done) break;
  }
  Place p;
  p.ra = std::atan2(d[1], d[0]) / kDeg;
  if (p.ra < 0.0) p.ra += 360.0;
  // A tiny negative angle plus 360 can round to exactly 360, which is folded back to 0.
  if (p.ra >= 360.0) p.ra -= 360.0;
  p.dec = std::asin(d[2] / dist) / kDeg;
  p.dist = dist;
  p.tau = tau;
  double s[3] = {sun[0] - earth[0], sun[1] - earth[1], sun[2] - earth[2]};
  double sn = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  double cr[3] = {s[1] * d[2] - s[2] * d[1], s[2] * d[0] - s[0] * d[2], s[0] * d[1] - s[1] * d[0]};
  // Angle between Sun and asteroid seen from the Earth. The arctangent of cross and dot product
  // keeps its precision near 0 and 180 degrees, where an arccosine loses it, and needs no unit
  // vectors.
  p.sel = std::atan2(std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]), s[0] * d[0] + s[1] * d[1] + s[2] * d[2]) / kDeg;
  (void)sn;
  return p;
}
