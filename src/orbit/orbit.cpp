// Asteroid orbits for mkephem.
#include "orbit/orbit.h"

#include <algorithm>
#include <boost/numeric/odeint.hpp>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "geometry/units.h"
#include "shared/csvtable.h"
#include "time/calendar.h"

using geometry::kPi;
using geometry::kRadPerDeg;

namespace {

// Strips blanks, tabs and carriage returns from both ends, so lines with CRLF endings need no
// special case; text of nothing else gives "". A newline is kept.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Strict number parsing: the whole text (blanks around it allowed) must be a finite number.
bool parse_number(const std::string& text, double& value) {
  // strtod stops at the first character it cannot use, so the end pointer decides: "12.5 " passes
  // and "12.5x" fails. An infinity, a NaN or an overflowing number is refused by the finite test.
  // On failure value is left as it was, so a caller's default survives.
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0') return false;
  char* end = nullptr;
  double v = std::strtod(p, &end);
  if (end == p) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  if (*end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// first and last are 1-based and inclusive, as format descriptions count them: columns 27-35
// become substr(26, 9). A line ending before last is refused, which also keeps substr in range.
bool column_number(const std::string& line, int first, int last, double& v) {
  if (static_cast<int>(line.size()) < last) return false;
  return parse_number(line.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1)), v);
}

// One character for a month or day: 1-9 stand for themselves and A-V for 10-31, so 'C' is 12 and
// 'V' is 31. '0' gives -1, since neither a month nor a day can be zero.
int packed_digit(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The comparisons are written as negated acceptances so that a NaN, which fails every comparison,
// is refused too. The eccentricity is tested first, because the perihelion and aphelion tests use
// it with the axis: a = 2.5 and e = 0.999 give a perihelion of 0.0025 AU, which is refused.
std::string elements_problem(const Elements& el) {
  auto show = [](double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    return std::string(b);
  };
  if (!(el.e >= 0.0 && el.e < 1.0)) return "eccentricity " + show(el.e) + " is outside 0 to below 1 (not an elliptic orbit)";
  if (!(el.a > 0.0)) return "semi-major axis " + show(el.a) + " AU is not positive (not an elliptic orbit)";
  if (!(el.a * (1.0 - el.e) >= 0.005)) return "perihelion distance below 0.005 AU (inside the Sun)";
  if (!(el.a * (1.0 + el.e) <= 1000.0)) return "aphelion beyond 1000 AU";
  if (!(el.i >= 0.0 && el.i <= 180.0)) return "inclination " + show(el.i) + " is outside 0 to 180 degrees";
  for (double v : {el.node, el.peri, el.ma})
    if (!(v >= -360.0 && v <= 360.0)) return "angle " + show(v) + " (node, perihelion, mean anomaly) is outside -360 to 360 degrees";
  // The limits are 0 h on 1 January 1600 and 0 h on 1 January 2500, both accepted.
  if (!(el.epoch >= 2305447.5 && el.epoch <= 2634166.5)) return "epoch outside the years 1600 to 2500";
  return "";
}

// Reads the digits after any leading blanks and brackets, and accepts them only when the name ends
// there or a blank or ')' follows: "(1) Ceres" gives 1, "12abc" gives 0.
long asteroid_number(const std::string& name) {
  size_t i = 0;
  while (i < name.size() && (name[i] == ' ' || name[i] == '(')) ++i;
  // The bound on n stops the loop before the product could overflow a 32-bit long. A tenth
  // significant digit is therefore left unread, and the check of the following character turns
  // such a name into 0.
  long n = 0;
  size_t d = i;
  while (d < name.size() && std::isdigit(static_cast<unsigned char>(name[d])) && n < 100000000) n = n * 10 + (name[d++] - '0');
  if (d == i) return 0;
  if (d < name.size() && name[d] != ' ' && name[d] != ')') return 0;
  return n;
}

Elements elements_from_mpcorb(const std::string& line, const std::string& where) {
  Elements el;
  // Reads a mandatory field or throws, naming its columns. The last call reaches column 103, so
  // after these calls the line is known to be at least that long and the epoch's substr cannot run
  // off its end.
  auto need = [&](int a, int b, const char* what, double& v) {
    if (!column_number(line, a, b, v))
      throw OrbitError(where + ": columns " + std::to_string(a) + "-" + std::to_string(b) + " (" + what +
                      ") do not hold a number");
  };
  need(27, 35, "mean anomaly", el.ma);
  need(38, 46, "argument of perihelion", el.peri);
  need(49, 57, "node", el.node);
  need(60, 68, "inclination", el.i);
  need(71, 79, "eccentricity", el.e);
  need(93, 103, "semi-major axis", el.a);
  // H and G may be blank. A missing H is marked by has_h, since 0 is itself a possible magnitude;
  // a missing G takes the customary 0.15.
  el.has_h = column_number(line, 9, 13, el.h);
  if (!el.has_h) el.h = 0.0;
  if (!column_number(line, 15, 19, el.g)) el.g = 0.15;
  std::string ep = line.substr(20, 5);
  // The epoch is a century letter, two year digits, then month and day as packed digits: K239D is
  // 20, 23, 9 and 13, that is 2023 September 13.
  int century = ep[0] == 'I' ? 18 : ep[0] == 'J' ? 19 : ep[0] == 'K' ? 20 : -1;
  int month = packed_digit(ep[3]), day = packed_digit(ep[4]);
  if (century < 0 || !std::isdigit(static_cast<unsigned char>(ep[1])) ||
      !std::isdigit(static_cast<unsigned char>(ep[2])) || month < 1 || month > 12 || day < 1 || day > 31)
    throw OrbitError(where + ": columns 21-25 \"" + ep + "\" are not a packed epoch");
  int year = century * 100 + (ep[1] - '0') * 10 + (ep[2] - '0');
  el.epoch = julian(year, month, day, 0, 0, 0.0);
  // The readable designation is used when the line reaches it; otherwise, or when it is blank, the
  // designation in columns 1-7 names the object.
  el.name = line.size() >= 167 ? trim(line.substr(166, 28)) : "";
  if (el.name.empty()) el.name = trim(line.substr(0, 7));
  std::string bad = elements_problem(el);
  if (!bad.empty()) throw OrbitError(where + ": " + bad);
  return el;
}

// Tries the most specific reading of key first: the whole name or leading number, then a bracketed
// number followed by a name, then whole words within a name. Within each pass the first object in
// list order wins. The result refers into list, so it is valid only while list is neither changed
// nor destroyed.
const Elements& find_object(const std::vector<Elements>& list, const std::string& key, const std::string& path) {
  if (key.empty()) {
    if (list.size() == 1) return list[0];
    throw OrbitError(path + ": holds " + std::to_string(list.size()) + " objects; name the one wanted");
  }
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string k = lower(trim(key));
  std::string num = k;
  // "(1)" is reduced to "1" so that it can equal the leading digits of a name; k keeps the
  // brackets for the comparison with whole names.
  if (num.size() > 2 && num.front() == '(' && num.back() == ')') num = num.substr(1, num.size() - 2);
  for (const Elements& el : list) {
    std::string n = lower(el.name);
    if (n == k) return el;
    // "1 ceres (a801 aa)" or "(1) ceres": the number
    std::string lead = n;
    if (!lead.empty() && lead[0] == '(') lead = lead.substr(1);
    size_t end = 0;
    while (end < lead.size() && std::isdigit(static_cast<unsigned char>(lead[end]))) ++end;
    if (end > 0 && lead.substr(0, end) == num) return el;
  }
  // "(1) Ceres", as ephem.tem names it: the number
  if (k[0] == '(')
    if (long kn = asteroid_number(k); kn > 0)
      for (const Elements& el : list)
        if (asteroid_number(el.name) == kn) return el;
  // Blanks around both key and name make the search match whole words only: " ceres " is found in
  // " 1 ceres  a801 aa  ", while " cere " is not. Brackets in the name become blanks so that a
  // designation inside them can match as well.
  std::string word(1, ' ');
  word.append(k).push_back(' ');
  for (const Elements& el : list) {
    std::string n(1, ' ');
    n.append(lower(el.name)).push_back(' ');
    for (char& c : n)
      if (c == '(' || c == ')') c = ' ';
    if (n.find(word) != std::string::npos) return el;
  }
  throw OrbitError(path + ": no object \"" + key + "\"");
}

// Needs 0 <= e < 1 and a > 0, which elements_problem checks; otherwise the square roots and
// divisions below break down.
std::array<double, 6> elements_state(const Elements& el, double gms) {
  // Kepler's equation by Newton's method, then the orbital-plane state rotated to the ecliptic
  // and from the ecliptic to the equator of J2000.
  double m = std::remainder(el.ma * kRadPerDeg, 2.0 * kPi);
  double e = el.e;
  // For a high eccentricity the iteration starts at pi, where the divisor 1 - e cos(E) is 1 + e;
  // starting near perihelion it could be as small as 1 - e and throw the first correction far off.
  double ea = e < 0.8 ? m : kPi;
  for (int it = 0; it < 100; ++it) {
    double d = (ea - e * std::sin(ea) - m) / (1.0 - e * std::cos(ea));
    ea -= d;
    if (std::fabs(d) < 1e-15) break;
  }
  // Mean motion in radians per day by Kepler's third law: about 0.0172 for a = 1 AU.
  double n = std::sqrt(gms / (el.a * el.a * el.a));
  double ce = std::cos(ea), se = std::sin(ea), b = el.a * std::sqrt(1.0 - e * e);
  double xp = el.a * (ce - e), yp = b * se;
  // The rate of the eccentric anomaly, from differentiating Kepler's equation; it turns the
  // derivatives of xp and yp by the anomaly into velocities per day.
  double edot = n / (1.0 - e * ce);
  double vxp = -el.a * se * edot, vyp = b * ce * edot;
  double cw = std::cos(el.peri * kRadPerDeg), sw = std::sin(el.peri * kRadPerDeg);
  double cn = std::cos(el.node * kRadPerDeg), sn = std::sin(el.node * kRadPerDeg);
  double ci = std::cos(el.i * kRadPerDeg), si = std::sin(el.i * kRadPerDeg);
  // (px, py, pz) is the unit vector towards perihelion and (qx, qy, qz) the one 90 degrees ahead
  // of it in the orbital plane, both in ecliptic axes.
  double px = cw * cn - sw * sn * ci, py = cw * sn + sw * cn * ci, pz = sw * si;
  double qx = -sw * cn - cw * sn * ci, qy = -sw * sn + cw * cn * ci, qz = cw * si;
  double ecl[6] = {xp * px + yp * qx, xp * py + yp * qy, xp * pz + yp * qz,
                   vxp * px + vyp * qx, vxp * py + vyp * qy, vxp * pz + vyp * qz};
  // The obliquity of J2000, about 23.4393 degrees. The turn is about the x axis, which points to
  // the equinox and is common to both frames, so x and vx pass unchanged.
  double eps = 84381.448 / 3600.0 * kRadPerDeg, c = std::cos(eps), s = std::sin(eps);
  return {ecl[0], c * ecl[1] - s * ecl[2], s * ecl[1] + c * ecl[2],
          ecl[3], c * ecl[4] - s * ecl[5], s * ecl[4] + c * ecl[5]};
}

namespace {

// Names and values of every constant of a DE file: the first 400 from the reader's header, the
// rest from the file (names after the item table of record 1, values in record 2).
void all_constants(JplReader& de, const std::string& path, std::vector<std::string>& names,
                   std::vector<double>& values) {
  const JplReader::Header& h = de.header();
  const int n = h.nconst;
  for (int i = 0; i < n && i < 400; ++i) {
    // Names are taken as six characters by count and trimmed, so that "AU" padded with blanks
    // compares equal. names and values grow together: one index serves both.
    names.push_back(trim(std::string(h.conname[i], 6)));
    values.push_back(h.conval[i]);
  }
  if (n <= 400 || path.empty()) return;
  constexpr size_t kMoreNamesOff = 2856;  // names 401 on, after the item tables of record 1
  const size_t reclen = JplReader::reclen;  // bytes
  // Checked before anything is read, so that the offsets computed in the loop below stay inside
  // the two records held in rec.
  if (n > 1000 || kMoreNamesOff + 6 * static_cast<size_t>(n - 400) > reclen || 8 * static_cast<size_t>(n) > reclen)
    throw OrbitError(path + ": " + std::to_string(n) + " constants do not fit the header records");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> rec(2 * reclen);
  if (!in.read(rec.data(), static_cast<std::streamsize>(rec.size())))
    throw OrbitError(path + ": cannot read the two header records");
  // the byte order: the first constant's value as the reader decoded it
  double first = 0.0;
  // The first value is copied as raw bytes and compared with the one the reader has already
  // decoded: a difference means the file has the other byte order, and each further value is
  // reversed before use.
  std::memcpy(&first, rec.data() + reclen, 8);
  const bool swap = n > 0 && first != h.conval[0];
  for (int i = 400; i < n; ++i) {
    names.push_back(trim(std::string(rec.data() + kMoreNamesOff + 6 * static_cast<size_t>(i - 400), 6)));
    unsigned char b[8];
    std::memcpy(b, rec.data() + reclen + 8 * static_cast<size_t>(i), 8);
    if (swap) std::reverse(b, b + 8);
    double v;
    std::memcpy(&v, b, 8);
    values.push_back(v);
  }
}

}  // namespace

// Starts from built-in values and overwrites those the file names, so the result is complete for
// any file. from_file can reach 12: eight GMs, GMB, EMRAT, CLIGHT and AU.
DeConstants de_constants(JplReader& de, const std::string& path) {
  // DE440's values, AU^3/day^2
  DeConstants k{{2.9591220828411956e-04, 4.912500194889318e-11, 7.243452332644119e-10, 0.0, 9.549548829725812e-11,
                 2.825345825225792e-07, 8.45970599337629e-08, 1.29202656496824e-08, 1.524357347885194e-08, 0.0},
                299792.458 * 86400.0 / 149597870.7, 0};
  double gmb = 8.997011392947347e-10, emrat = 81.30056822149722, clight = 299792.458, au = 149597870.7;
  std::vector<std::string> names;
  std::vector<double> values;
  all_constants(de, path, names, values);
  // Leaves v untouched when the name is absent, which is what keeps the built-in value in place;
  // the first of duplicate names counts.
  auto find = [&](const std::string& name, double& v) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        v = values[i];
        return true;
      }
    }
    return false;
  };
  const char* planet[] = {"GMS", "GM1", "GM2", "", "GM4", "GM5", "GM6", "GM7", "GM8"};
  for (int b = 0; b < 9; ++b)
    if (planet[b][0] && find(planet[b], k.gm[b])) ++k.from_file;
  for (auto [name, v] : {std::pair<const char*, double*>{"GMB", &gmb}, {"EMRAT", &emrat}, {"CLIGHT", &clight}, {"AU", &au}})
    if (find(name, *v)) ++k.from_file;
  // The file gives the Earth and Moon as a sum and a mass ratio. With EMRAT near 81.3 the Earth
  // takes 81.3/82.3 of GMB and the Moon 1/82.3, so the two parts add up to GMB again.
  k.gm[3] = gmb * emrat / (1.0 + emrat);
  k.gm[9] = gmb / (1.0 + emrat);
  // From km/s to AU per day, about 173.14. It uses the file's own AU when there is one, so that c
  // agrees with the file's other constants.
  k.c = clight * 86400.0 / au;
  for (int a = 0; a < 16; ++a) {
    char name[8];
    std::snprintf(name, sizeof name, "MA%04d", kPerturberNumbers[a]);
    double v = 0.0;
    // A value outside this range is treated as absent, leaving the GM at 0 and the count
    // unchanged.
    if (find(name, v) && v > 0.0 && v < 1e-9) {
      k.gm_asteroid[a] = v;
      ++k.asteroids_found;
    }
  }
  return k;
}

// Keeps a reference to de, which must outlive the model and every model copied from it; the
// constants are copied.
OrbitModel::OrbitModel(JplReader& de, const DeConstants& k, ForceModel forces, double t0)
    : de_(de), k_(k), forces_(forces), t0_(t0) {}

// Relativity is off in both cases of this form, whatever perturbed says.
OrbitModel::OrbitModel(JplReader& de, const DeConstants& k, bool perturbed, double t0)
    : OrbitModel(de, k, ForceModel{perturbed, false}, t0) {}

// The copy takes over the tolerance as well and shares the tables by pointer, so making one model
// per asteroid costs no new integration of the perturbers.
OrbitModel::OrbitModel(const OrbitModel& other, double t0, long self) : OrbitModel(other) {
  t0_ = t0;
  self_ = self;
}

// Centre 12 is the solar system barycentre. The reader reports a date outside the file through
// inside, which is turned into an exception here so that no caller goes on with an unfilled state.
void OrbitModel::body(int code, double t, double out[6]) const {
  int32_t inside = 1;
  de_.pleph(t, code, 12, out, inside);
  if (inside == 0) {
    char b[160];
    const double* span = de_.header().span;
    std::snprintf(b, sizeof b, "the DE file does not cover JD %.6f (it covers %.1f to %.1f)", t, span[0], span[1]);
    throw OrbitError(b);
  }
}

State OrbitModel::initial_state(const Elements& el) const {
  // The elements describe motion about the Sun alone, so the conversion uses the Sun's GM only.
  // With the planets the state is then moved to the barycentre by adding the Sun's position and
  // velocity at the epoch, which must therefore lie within the DE file.
  State x = elements_state(el, k_.gm[0]);
  if (forces_.planets) {
    double sun[6];
    body(11, el.epoch, sun);
    for (int j = 0; j < 6; ++j) x[static_cast<size_t>(j)] += sun[j];
  }
  return x;
}

double OrbitModel::perturber_first(double t_lo) {
  const double h = kPerturberStep;
  // For t_lo = 2460001.3 this is 2 * floor(1229999.65) = 2459998. Rounding to a fixed grid lets
  // nearby values of t_lo share a first date, and hence identical tables.
  return h * std::floor((t_lo - h) / h);
}

namespace {

// The number of entries of the perturbers' tables from first to cover t_hi.
double table_entries(double first, double t_hi) {
  const double h = OrbitModel::kPerturberStep;
  // Reaches at least one step past t_hi: from 2459998 to 2460010.5 it is ceil(7.25) + 1 = 9
  // entries, the last at 2460014. The count stays a double so that an absurd span can be refused
  // before it is converted to an integer.
  return std::ceil((t_hi + h - first) / h) + 1;
}

}  // namespace

double OrbitModel::perturber_last(double t_lo, double t_hi) {
  const double first = perturber_first(t_lo);
  return first + kPerturberStep * (table_entries(first, t_hi) - 1);
}

void OrbitModel::add_perturbers(const std::vector<Perturber>& list, double t_lo, double t_hi) {
  const double h = kPerturberStep;
  const double first = perturber_first(t_lo);
  const double entries = table_entries(first, t_hi);
  // Written so that NaN dates fail as well; the limit on entries bounds both memory and
  // integration time.
  if (!(t_hi >= t_lo) || !(entries <= 2000000)) throw OrbitError("the span of the perturbing asteroids is not usable");
  const size_t n = static_cast<size_t>(entries);
  // Attractors holds a fixed array of kMaxPerturbers places, so a larger total would be written
  // past its end.
  if (perturbers() + list.size() > kMaxPerturbers)
    throw OrbitError("more than " + std::to_string(kMaxPerturbers) + " perturbing asteroids");
  // Works on a copy, because the present tables may be shared with other models. Those keep what
  // they had, and an exception during the integration leaves this model unchanged.
  auto tables = pert_ ? std::make_shared<std::vector<Table>>(*pert_) : std::make_shared<std::vector<Table>>();
  for (const Perturber& p : list) {
    // each asteroid under the Sun, the planets and relativity as the model has them, not under
    // one another, its time origin its own epoch: the table depends on nothing but first
    OrbitModel base(de_, k_, forces_, p.el.epoch);
    base.tol = tol;
    Table tab{p.gm, asteroid_number(p.el.name), first, {}};
    State x = base.initial_state(p.el);
    // The epoch may lie on either side of first, so this leg can run backwards; the table itself
    // is then filled forwards.
    base.propagate(x, p.el.epoch, first);
    tab.states.push_back(x);
    for (size_t i = 1; i < n; ++i) {
      // Each interval is a separate call that starts its step control afresh, and its dates are
      // computed from first rather than summed. An entry thus does not depend on how many follow
      // it, so a later t_hi only lengthens the table.
      base.propagate(x, first + h * static_cast<double>(i - 1), first + h * static_cast<double>(i));
      tab.states.push_back(x);
    }
    tables->push_back(std::move(tab));
  }
  pert_ = std::move(tables);
}

void OrbitModel::perturber(size_t k, double t, double out[6]) const {
  if (!pert_ || k >= pert_->size()) throw OrbitError("no perturbing asteroid " + std::to_string(k));
  const Table& tab = (*pert_)[k];
  const double h = kPerturberStep;
  double u = (t - tab.t_first) / h;
  // Refuses to extrapolate; a NaN date fails here too.
  if (!(u >= 0.0 && u <= static_cast<double>(tab.states.size() - 1)))
    throw OrbitError("JD " + std::to_string(t) + " is outside the span over which the perturbing asteroids were integrated");
  // At the very last entry the index is held back one so that b exists: with 9 entries, u = 8
  // gives i = 7 and s = 1.
  size_t i = std::min(static_cast<size_t>(u), tab.states.size() - 2);
  double s = u - static_cast<double>(i);
  const State& a = tab.states[i];
  const State& b = tab.states[i + 1];
  // cubic Hermite through the positions and velocities at both ends
  double s2 = s * s, s3 = s2 * s;
  // Weights of the two positions and two velocities at fraction s of the interval; the d terms are
  // their derivatives by s. At s = 0.5 they are 0.5, 0.125, 0.5 and -0.125.
  double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
  double d00 = 6 * s2 - 6 * s, d10 = 3 * s2 - 4 * s + 1, d01 = -6 * s2 + 6 * s, d11 = 3 * s2 - 2 * s;
  for (size_t j = 0; j < 3; ++j) {
    // The curve runs in s, not days, so velocities are multiplied by h to become slopes. In the
    // next line the conversion back to days divides by h, which cancels for the velocity terms and
    // remains for the positions.
    out[j] = h00 * a[j] + h10 * h * a[j + 3] + h01 * b[j] + h11 * h * b[j + 3];
    out[j + 3] = (d00 * a[j] + d01 * b[j]) / h + d10 * a[j + 3] + d11 * b[j + 3];
  }
}

// Fills the bodies in the order of bodies, which is also the order of the GMs in DeConstants;
// acceleration pairs them by index. Without the planets a.body stays unset and must not be read.
void OrbitModel::attractors(double t, Attractors& a) const {
  if (forces_.planets)
    for (int b = 0; b < 10; ++b) body(bodies[b], t, a.body[b]);
  for (size_t k = 0; k < perturbers(); ++k) perturber(k, t, a.pert[k]);
}

void OrbitModel::acceleration(const Attractors& a, const State& x, State& dxdt) const {
  double acc[3] = {0, 0, 0};
  // In the heliocentric model the Sun rests at the origin, so the relativistic term can subtract
  // sun in either frame.
  static const double kNone[6] = {0, 0, 0, 0, 0, 0};
  const double* sun = kNone;  // the Sun in the model's frame
  if (!forces_.planets) {
    double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    double f = -k_.gm[0] / (r2 * std::sqrt(r2));
    for (int j = 0; j < 3; ++j) acc[j] = f * x[static_cast<size_t>(j)];
  } else {
    // Index 0 is the Sun because bodies begins with code 11.
    sun = a.body[0];
    for (int b = 0; b < 10; ++b) {
      const double* p = a.body[b];
      double d[3] = {p[0] - x[0], p[1] - x[1], p[2] - x[2]};
      double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      double f = k_.gm[b] / (r2 * std::sqrt(r2));
      for (int j = 0; j < 3; ++j) acc[j] += f * d[j];
    }
  }
  if (forces_.relativity) {
    double r[3], v[3];
    for (size_t j = 0; j < 3; ++j) {
      r[j] = x[j] - sun[j];
      v[j] = x[j + 3] - sun[j + 3];
    }
    double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2], rn = std::sqrt(r2);
    double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2], rv = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
    double gm = k_.gm[0], c2 = k_.c * k_.c;
    // The common factor GM/(c^2 r^3); fr and fv below are the coefficients of position and
    // velocity relative to the Sun.
    double f = gm / (c2 * r2 * rn);
    double fr = 4.0 * gm / rn - v2, fv = 4.0 * rv;
    for (int j = 0; j < 3; ++j) acc[j] += f * (fr * r[j] + fv * v[j]);
  }
  for (size_t k = 0; k < perturbers(); ++k) {
    const Table& tab = (*pert_)[k];
    // Without this skip, an asteroid that is also a perturber would be attracted by its own
    // tabulated place at almost zero distance, and the force would blow up.
    if (self_ != 0 && tab.number == self_) continue;  // an asteroid does not perturb itself
    const double* p = a.pert[k];
    double d[3] = {p[0] - x[0], p[1] - x[1], p[2] - x[2]};
    double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double f = tab.gm / (r2 * std::sqrt(r2));
    for (int j = 0; j < 3; ++j) acc[j] += f * d[j];
  }
  dxdt = {x[3], x[4], x[5], acc[0], acc[1], acc[2]};
}

// s counts days from t0_. A Julian date near 2460000 resolves only about 5e-10 day in a double, so
// a small variable lets the integrator take finer steps.
void OrbitModel::derivative(const State& x, State& dxdt, double s) const {
  Attractors a;
  attractors(t0_ + s, a);
  acceleration(a, x, dxdt);
}

// Odeint's stepper copies its scratch arrays before first use; GCC's optimiser flags that copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void OrbitModel::propagate(State& x, double t1, double t2) const {
  if (t1 == t2) return;
  namespace odeint = boost::numeric::odeint;
  auto stepper = odeint::make_controlled(tol, tol, odeint::runge_kutta_fehlberg78<State>());
  // The first trial step must have the sign of the direction of travel. Over less than half a day
  // the whole span is tried, so t2 - t1 = -0.2 starts with -0.2; step control adapts it from
  // there.
  double dt = t2 > t1 ? 0.5 : -0.5;
  if (std::fabs(t2 - t1) < 0.5) dt = t2 - t1;
  // x is advanced in place, and both limits are shifted by t0_ to match the argument derivative
  // expects.
  odeint::integrate_adaptive(
      stepper, [this](const State& y, State& dy, double s) { derivative(y, dy, s); }, x, t1 - t0_, t2 - t0_, dt);
}
#pragma GCC diagnostic pop

std::array<double, 3> OrbitModel::barycentric(const State& x, double t) const {
  // With the planets the state is already barycentric and t is not used; without them t must be
  // the date of x, since the Sun's place at that date is added.
  if (forces_.planets) return {x[0], x[1], x[2]};
  double sun[6];
  body(11, t, sun);
  return {x[0] + sun[0], x[1] + sun[1], x[2] + sun[2]};
}

Place astrometric_place(const OrbitModel& m, const State& x, double t, double c) {
  double earth[6], sun[6];
  m.body(3, t, earth);
  m.body(11, t, sun);
  double tau = 0.0, d[3] = {0, 0, 0}, dist = 0.0;
  for (int it = 0; it < 20; ++it) {
    // Each pass starts again from the state at t, so integration errors do not build up from one
    // pass to the next. The first pass has tau = 0 and gives the geometric distance; at 1 AU the
    // next one goes back about 0.00578 day.
    State y = x;
    m.propagate(y, t, t - tau);
    std::array<double, 3> b = m.barycentric(y, t - tau);
    for (int j = 0; j < 3; ++j) d[j] = b[static_cast<size_t>(j)] - earth[j];
    dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double next = dist / c;
    // Compared before tau is replaced. On the last pass d belongs to the previous tau, which
    // differs from the returned one by less than 1e-12 day.
    bool done = std::fabs(next - tau) < 1e-12;
    tau = next;
    if (done) break;
  }
  return place_of(d, tau, earth, sun);
}

Place place_of(const double d[3], double tau, const double earth[3], const double sun[3]) {
  // Must not be zero, since the declination divides by it.
  const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  Place p;
  p.ra = std::atan2(d[1], d[0]) / kRadPerDeg;
  if (p.ra < 0.0) p.ra += 360.0;
  // A tiny negative angle plus 360 can round to exactly 360; this brings it back to 0 and keeps
  // the range half-open.
  if (p.ra >= 360.0) p.ra -= 360.0;
  p.dec = std::asin(d[2] / dist) / kRadPerDeg;
  p.dist = dist;
  p.tau = tau;
  double s[3] = {sun[0] - earth[0], sun[1] - earth[1], sun[2] - earth[2]};
  double cr[3] = {s[1] * d[2] - s[2] * d[1], s[2] * d[0] - s[0] * d[2], s[0] * d[1] - s[1] * d[0]};
  // The angle between the directions to the Sun and to the asteroid, 0 to 180 degrees, from the
  // lengths of the cross and dot products. Unlike an arccosine it stays accurate near both ends,
  // and neither vector needs to be normalised.
  p.sel = std::atan2(std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]), s[0] * d[0] + s[1] * d[1] + s[2] * d[2]) / kRadPerDeg;
  return p;
}
