// Orbit lists: CSV tables, MPCORB, astorb.dat, the JSON of the JPL Small-Body Database, OEF 2.0.
#include "orbit/lists.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "geometry/units.h"
#include "shared/csvtable.h"
#include "shared/failure.h"
#include "time/calendar.h"

using geometry::kPi;

namespace {

// Reads asteroid orbits from five list formats into one kind of record. The OrbitListReader
// constructor looks at the first significant line, chooses the reader for that format, and next
// then hands out one record per call. A record that cannot be used still comes back with true and
// its error text set, so the caller can go on to the next; trouble with the file as a whole is
// thrown. The JSON reader parses the document in its constructor, while the others read lines as
// they are asked for. read_elements_file, read_elements_list and pick_object are built on top and
// differ in how they treat unusable records.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Strict number: the whole text (blanks around it allowed) is a finite number.
bool number(const std::string& text, double& v) {
  std::string t = trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double x = std::strtod(t.c_str(), &end);
  // The end test refuses trailing text such as "12abc", and isfinite refuses "nan", "inf" and
  // overflow such as "1e999". On failure v keeps its former value, so callers can preset NaN or a
  // default.
  if (end != t.c_str() + t.size() || !std::isfinite(x)) return false;
  v = x;
  return true;
}

std::string show(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Julian date of 0 h of a date given as yyyymmdd, or NaN when it is not a date of 1600 to 2500.
double yyyymmdd(const std::string& text) {
  std::string t = trim(text);
  if (t.size() != 8 || t.find_first_not_of("0123456789") != std::string::npos) return NAN;
  int y = std::atoi(t.substr(0, 4).c_str()), m = std::atoi(t.substr(4, 2).c_str()), d = std::atoi(t.substr(6, 2).c_str());
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes days. February gets its extra day from leap: 20000229 is
  // accepted, while 19000229 is not, since 1900 divides by 100 but not by 400.
  if (y < 1600 || y > 2500 || m < 1 || m > 12 || d < 1 || d > days[m - 1] + (m == 2 && leap(y) ? 1 : 0)) return NAN;
  return julian(y, m, d, 0, 0, 0.0);
}

// "YYYY-MM-DD" as yyyymmdd.
double iso_date(const std::string& text) {
  std::string t = trim(text);
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return NAN;
  // "2024-03-05" becomes "20240305"; yyyymmdd then checks the digits and the calendar.
  return yyyymmdd(t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2));
}

double wrap360(double deg) {
  // fmod keeps the sign of its argument, so negative remainders are raised by a turn: -30 gives
  // 330, and 725 gives 5.
  double v = std::fmod(deg, 360.0);
  return v < 0.0 ? v + 360.0 : v;
}

// The checks of the values a list may give beside the elements; "" when they are usable.
std::string physical_problem(const Elements& el) {
  // The ranges are written as negated conditions, so that a NaN fails them. Where NaN means
  // unknown, as for the albedo and the CEU values, it is let through by its own test first.
  if (el.has_h && !(el.h >= -10.0 && el.h <= 40.0)) return "H " + show(el.h) + " is outside -10 to 40";
  if (!(el.g >= -1.0 && el.g <= 2.0)) return "G " + show(el.g) + " is outside -1 to 2";
  if (!(el.diameter >= 0.0 && el.diameter <= 10000.0)) return "diameter " + show(el.diameter) + " km is outside 0 to 10000";
  if (!std::isnan(el.albedo) && !(el.albedo > 0.0 && el.albedo <= 2.0)) return "albedo " + show(el.albedo) + " is outside 0 to 2";
  if (!std::isnan(el.ceu_arcsec) && !(el.ceu_arcsec >= 0.0 && el.ceu_arcsec <= 1e8))
    return "CEU " + show(el.ceu_arcsec) + " arcsec is outside 0 to 1e8";
  if (!std::isnan(el.ceu_rate) && !(el.ceu_rate >= -1e6 && el.ceu_rate <= 1e6))
    return "CEU rate " + show(el.ceu_rate) + " arcsec/day is outside -1e6 to 1e6";
  // Either all three flags are set or none is; a CEU without its date or rate cannot be used.
  bool a = !std::isnan(el.ceu_arcsec), b = !std::isnan(el.ceu_rate), c = !std::isnan(el.ceu_jd);
  if (a != b || a != c) return "the CEU, its rate and its date come together";
  return "";
}

// Equinoctial elements (a, h, k, p, q, lambda in degrees) as Keplerian ones.
void equinoctial_to_kepler(const std::array<double, 6>& q, Elements& el) {
  const double deg = 180.0 / kPi;
  el.a = q[0];
  // The second and third elements are e times the sine and cosine of the longitude of perihelion,
  // the fourth and fifth tan(i/2) times the sine and cosine of the node. For h = 0.1, k = 0, p =
  // 0, q = 1 and lambda = 100 this gives e = 0.1, i = 90, node = 0, perihelion argument 90 and
  // mean anomaly 100 - 90 = 10.
  el.e = std::hypot(q[1], q[2]);
  double varpi = std::atan2(q[1], q[2]) * deg;
  double tan_half_i = std::hypot(q[3], q[4]);
  el.i = 2.0 * std::atan(tan_half_i) * deg;
  // With zero inclination the node has no direction. It is set to 0, and the whole longitude of
  // perihelion then goes into the argument of perihelion.
  double node = tan_half_i > 0.0 ? std::atan2(q[3], q[4]) * deg : 0.0;
  el.node = wrap360(node);
  el.peri = wrap360(varpi - node);
  el.ma = wrap360(q[5] - varpi);
}

// Text lines of the list with the record bound.
class Lines {
 public:
  explicit Lines(const std::string& path) : in_(path) {}
  bool next(std::string& s) {
    if (!in_.next(s)) return false;
    // An overlong line is thrown and ends the reading of the list; it is not turned into one
    // unusable record.
    if (s.size() > kMaxListRecord)
      throw OrbitError(in_.path() + ":" + std::to_string(in_.line()) + ": a line longer than " +
                       std::to_string(kMaxListRecord) + " bytes");
    // Files with CR LF line ends give the same text as those with LF, so column positions and
    // record text do not depend on them.
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return true;
  }
  long line() const { return in_.line(); }

 private:
  TextLines in_;
};

}  // namespace

const char* list_format_name(ListFormat f) {
  switch (f) {
    case ListFormat::csv: return "csv";
    case ListFormat::mpcorb: return "mpcorb";
    case ListFormat::astorb: return "astorb";
    case ListFormat::sbdb: return "sbdb";
    case ListFormat::oef: return "oef";
  }
  // Reached just for a value that is none of the enumerators.
  return "?";
}

// What each format's reader provides. next returns false at the end of the list and true for every
// record, usable or not, so callers must look at r.error before using r.el. The destructor is
// virtual because readers are destroyed through this base.
struct OrbitListReader::Impl {
  virtual ~Impl() = default;
  virtual bool next(ListRecord& r) = 0;
};

namespace {

bool is_astorb_line(const std::string& l) {
  // The length is tested first, so the positions below exist. Offsets 106 to 113 are columns 107
  // to 114, the epoch as yyyymmdd, and a blank must stand on either side of it.
  if (l.size() < 267) return false;
  std::string ep = l.substr(106, 8);
  return ep.find_first_not_of("0123456789") == std::string::npos && l[105] == ' ' && l[114] == ' ';
}

// ---------------------------------------------------------------------------------------- CSV
class CsvReader : public OrbitListReader::Impl {
 public:
  explicit CsvReader(const std::string& path) : path_(path), in_(path) {
    std::string s;
    // The first line that is neither blank nor a comment is the header. A file without one leaves
    // names_ empty and fails below at the column "name".
    while (in_.next(s)) {
      std::string t = trim(s);
      if (t.empty() || t[0] == '#') continue;
      head_ = s;
      for (const std::string& f : split_csv(s)) names_.push_back(trim(f));
      break;
    }
    const char* need[] = {"name", "epoch_mjd", "a", "e", "i", "om", "w", "ma"};
    for (int k = 0; k < 8; ++k)
      if ((idx_[k] = column(need[k])) < 0)
        throw OrbitError(path + ":" + std::to_string(in_.line()) + ": the header has no column \"" + need[k] + "\"");
    // These columns may be absent; their index is then -1, which the reading of a row takes as
    // unknown.
    ih_ = column("H"), ig_ = column("G"), id_ = column("diameter_km"), ial_ = column("albedo");
    iceu_ = column("ceu_arcsec"), irate_ = column("ceu_rate_arcsec_per_day"), idate_ = column("ceu_date");
  }
  bool next(ListRecord& r) override {
    static const char* need[] = {"name", "epoch_mjd", "a", "e", "i", "om", "w", "ma"};
    std::string line;
    for (;;) {
      if (!in_.next(line)) return false;
      std::string t = trim(line);
      if (!t.empty() && t[0] != '#') break;
    }
    r = ListRecord();
    r.line = in_.line();
    // The header is put before the row, so that the text of one record can be read as a list by
    // itself.
    r.text = head_ + "\n" + line + "\n";
    const std::string where = path_ + ":" + std::to_string(r.line) + ": ";
    std::vector<std::string> f = split_csv(line);
    for (std::string& x : f) x = trim(x);
    // The name is taken before the field count is checked, so that a row refused for its count can
    // still be found by name. The index is tested because such a row may be too short.
    if (static_cast<size_t>(idx_[0]) < f.size()) r.name = f[static_cast<size_t>(idx_[0])];
    r.el.name = r.name;
    // Once the counts agree, every column index found in the header is valid for this row; the
    // lookups below rely on it.
    if (f.size() != names_.size()) {
      r.error = where + std::to_string(f.size()) + " fields, the header names " + std::to_string(names_.size());
      return true;
    }
    // optional values: unknown when missing; anything else must be a number in range
    auto optional = [&](int col, const char* what, double& out) {
      // An absent column, an earlier error or a field marked missing leaves out as it was, so the
      // element keeps its default.
      if (col < 0 || !r.error.empty() || missing_field(f[static_cast<size_t>(col)])) return;
      if (!number(f[static_cast<size_t>(col)], out)) r.error = where + what + " \"" + f[static_cast<size_t>(col)] + "\" is not a number";
    };
    // H is read ahead of the required elements, so a record refused for one of those still carries
    // its H. NaN shows that none was given.
    double h = NAN;
    optional(ih_, "H", h);
    if (!std::isnan(h)) r.el.h = h, r.el.has_h = true;
    double v[8];
    // Counting starts at 1 because need[0] is the name; v[0] is not set. The loop ends at the
    // first field that is not a number, and that error is the one reported.
    for (int k = 1; k < 8 && r.error.empty(); ++k)
      if (!number(f[static_cast<size_t>(idx_[k])], v[k]))
        r.error = where + need[k] + " \"" + f[static_cast<size_t>(idx_[k])] + "\" is not a number";
    if (!r.error.empty()) return true;
    optional(ig_, "G", r.el.g);
    optional(id_, "diameter_km", r.el.diameter);
    optional(ial_, "albedo", r.el.albedo);
    optional(iceu_, "ceu_arcsec", r.el.ceu_arcsec);
    optional(irate_, "ceu_rate_arcsec_per_day", r.el.ceu_rate);
    if (idate_ >= 0 && r.error.empty() && !missing_field(f[static_cast<size_t>(idate_)])) {
      r.el.ceu_jd = iso_date(f[static_cast<size_t>(idate_)]);
      if (std::isnan(r.el.ceu_jd))
        r.error = where + "ceu_date \"" + f[static_cast<size_t>(idate_)] + "\" is not a date YYYY-MM-DD of 1600 to 2500";
    }
    if (!r.error.empty()) return true;
    if (!(v[1] > -100000.0 && v[1] < 300000.0)) {
      r.error = where + "epoch_mjd " + f[static_cast<size_t>(idx_[1])] + " is outside the years 1600 to 2500";
      return true;
    }
    // Modified Julian date to Julian date: 60000 becomes 2460000.5.
    r.el.epoch = v[1] + 2400000.5;
    r.el.a = v[2], r.el.e = v[3], r.el.i = v[4], r.el.node = v[5], r.el.peri = v[6], r.el.ma = v[7];
    if (r.name.empty()) r.error = where + "no name";
    std::string bad = elements_problem(r.el);
    if (bad.empty()) bad = physical_problem(r.el);
    // An error already set, here the missing name, is kept in preference to a problem with the
    // values.
    if (r.error.empty() && !bad.empty()) r.error = where + bad;
    return true;
  }

 private:
  int column(const std::string& n) const {
    // When the header repeats a name, the first column with it counts.
    auto it = std::find(names_.begin(), names_.end(), n);
    return it == names_.end() ? -1 : static_cast<int>(it - names_.begin());
  }
  std::string path_;
  Lines in_;
  std::string head_;
  std::vector<std::string> names_;
  int idx_[8];
  int ih_, ig_, id_, ial_, iceu_, irate_, idate_;
};

// ------------------------------------------------------------------------------------- MPCORB
class MpcorbReader : public OrbitListReader::Impl {
 public:
  explicit MpcorbReader(const std::string& path) : path_(path), in_(path) {
    // MPCORB.DAT opens with a text header ending in a line of dashes; files of bare lines have
    // none. The first 200 lines are held until one or the other is clear.
    std::string line;
    // The size is tested before a line is read. At 200 held lines the next one is therefore still
    // waiting in in_ and is not lost.
    while (held_.size() < 200 && in_.next(line)) {
      if (line.rfind("-----", 0) == 0) {
        // Everything before the dashes was header text and must not be handed out as records.
        held_.clear();
        break;
      }
      held_.emplace_back(in_.line(), line);
    }
  }
  bool next(ListRecord& r) override {
    std::string line;
    long n;
    for (;;) {
      // Held lines go out first, with the line numbers they were read at, and reading from the
      // file then carries on behind them, so file order is kept.
      if (!held_.empty()) {
        n = held_.front().first;
        line = std::move(held_.front().second);
        held_.pop_front();
      } else if (in_.next(line)) {
        n = in_.line();
      } else {
        return false;
      }
      if (!trim(line).empty()) break;
    }
    r = ListRecord();
    r.line = n;
    r.text = line + "\n";
    // The readable name starts at column 167. When the line is too short or that field is blank,
    // the designation in the first seven columns serves as the name.
    r.name = line.size() >= 167 ? trim(line.substr(166, 28)) : "";
    if (r.name.empty()) r.name = trim(line.substr(0, std::min<size_t>(7, line.size())));
    double h;
    // This H matters when the next call throws: the assignment to r.el then does not happen and
    // the H set here stays with the unusable record. On success r.el is replaced as a whole.
    if (line.size() >= 13 && number(line.substr(8, 5), h)) r.el.h = h, r.el.has_h = true;
    try {
      r.el = elements_from_mpcorb(line, path_ + ":" + std::to_string(n));
      std::string bad = physical_problem(r.el);
      if (!bad.empty()) r.error = path_ + ":" + std::to_string(n) + ": " + bad;
    } catch (const OrbitError& e) {
      r.error = e.what();
    }
    return true;
  }

 private:
  std::string path_;
  Lines in_;
  std::deque<std::pair<long, std::string>> held_;
};

// ------------------------------------------------------------------------------------- astorb
class AstorbReader : public OrbitListReader::Impl {
 public:
  explicit AstorbReader(const std::string& path) : path_(path), in_(path) {}
  bool next(ListRecord& r) override {
    std::string line;
    do {
      if (!in_.next(line)) return false;
    } while (trim(line).empty());
    r = ListRecord();
    r.line = in_.line();
    r.text = line + "\n";
    const std::string where = path_ + ":" + std::to_string(r.line) + ": ";
    std::string num = line.size() >= 6 ? trim(line.substr(0, 6)) : "";
    std::string name = line.size() >= 25 ? trim(line.substr(7, 18)) : "";
    // Number 433 and name Eros give "(433) Eros"; with a blank number the name stands alone.
    r.name = num.empty() ? name : "(" + num + ") " + name;
    // This test must come before any use of field, since substr throws when its start lies beyond
    // the end of the line.
    if (line.size() < 267) {
      r.error = where + "a record of " + std::to_string(line.size()) + " columns; astorb.dat records have 267";
      return true;
    }
    // Columns count from 1 and both ends are included: field(107, 114) is substr(106, 8).
    auto field = [&](int a, int b) { return line.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1)); };
    auto need = [&](int a, int b, const char* what, double& v) {
      // Just the first error is recorded, and later calls then do nothing. The calls below can
      // therefore follow one another without a test after each.
      if (r.error.empty() && !number(field(a, b), v))
        r.error = where + "columns " + std::to_string(a) + "-" + std::to_string(b) + " (" + what + ") do not hold a number";
    };
    // a blank field is unknown; anything else must be a number
    auto optional = [&](int a, int b, const char* what, double& v) {
      if (r.error.empty() && !trim(field(a, b)).empty()) need(a, b, what, v);
    };
    if (!num.empty() && (num.find_first_not_of("0123456789") != std::string::npos || num.size() > 7))
      r.error = where + "columns 1-6 (number) \"" + num + "\" are not a number";
    if (name.empty() && r.error.empty()) r.error = where + "columns 8-25 (name) are blank";
    double h = NAN;
    optional(43, 47, "H", h);
    if (!std::isnan(h)) r.el.h = h, r.el.has_h = true;
    optional(49, 53, "G", r.el.g);
    optional(60, 64, "diameter", r.el.diameter);
    need(116, 125, "mean anomaly", r.el.ma);
    need(127, 136, "argument of perihelion", r.el.peri);
    need(138, 147, "node", r.el.node);
    need(148, 157, "inclination", r.el.i);
    need(159, 168, "eccentricity", r.el.e);
    need(169, 181, "semi-major axis", r.el.a);
    if (r.error.empty()) {
      r.el.epoch = yyyymmdd(field(107, 114));
      if (std::isnan(r.el.epoch)) r.error = where + "columns 107-114 (epoch) \"" + field(107, 114) + "\" are not a date yyyymmdd";
    }
    // The three CEU fields are judged together. If columns 191 to 216 are all blank, the values
    // stay unknown; if anything stands there, all three must be readable, as physical_problem
    // wants them together.
    bool ceu = r.error.empty() && !trim(field(191, 216)).empty();
    if (ceu) {
      need(191, 198, "CEU", r.el.ceu_arcsec);
      need(199, 207, "CEU rate", r.el.ceu_rate);
      if (r.error.empty()) {
        // The field is nine columns wide for an eight-digit date; yyyymmdd trims the blank.
        r.el.ceu_jd = yyyymmdd(field(208, 216));
        if (std::isnan(r.el.ceu_jd)) r.error = where + "columns 208-216 (CEU date) \"" + field(208, 216) + "\" are not a date yyyymmdd";
      }
    }
    r.el.name = r.name;
    if (r.error.empty()) {
      std::string bad = elements_problem(r.el);
      if (bad.empty()) bad = physical_problem(r.el);
      if (!bad.empty()) r.error = where + bad;
    }
    return true;
  }

 private:
  std::string path_;
  Lines in_;
};

// ------------------------------------------------------------------------------------ SBDB JSON
// An iterator over the text that tells the parser's position, for the line of each record.
struct TrackedChars {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  // The place of this copy of the iterator in the text; equality compares nothing else.
  const char* p = nullptr;
  // Points to a position kept outside the iterator. The parser works on copies of the iterator,
  // and through this pointer they all report to the same place.
  const char** cursor = nullptr;
  reference operator*() const { return *p; }
  TrackedChars& operator++() {
    *cursor = ++p;
    return *this;
  }
  TrackedChars operator++(int) {
    TrackedChars t = *this;
    ++*this;
    return t;
  }
  bool operator==(const TrackedChars& o) const { return p == o.p; }
  bool operator!=(const TrackedChars& o) const { return p != o.p; }
};

using Json = nlohmann::json;

// Collects the "fields" names and the "data" rows of the document; a value nested deeper than a
// row's cells, or any other shape, is refused.
struct SbdbSax : nlohmann::json_sax<Json> {
  struct Row {
    long line;
    // Cells are kept as text, whether the document has them as strings or numbers; an empty
    // optional is a JSON null.
    std::vector<std::optional<std::string>> cells;
    bool nested = false;
  };
  const char* begin = nullptr;
  const char* cursor = nullptr;
  // How far newlines have been counted into line. It must not run ahead of cursor.
  const char* counted = nullptr;
  long line = 1;
  std::vector<std::string> fields;
  bool have_fields = false, have_data = false;
  std::deque<Row> rows;
  std::string error;
  // where we are: 0 outside, 1 in the top object, then the arrays and objects below it
  int depth = 0;
  std::string member;      // key of the current member of the top object
  // Nonzero while such a member is being passed over; values and containers inside it are then
  // accepted unread.
  int skip_depth = 0;      // depth of a member passed over (signature, count, ...)
  std::string top_key;

  long current_line() {
    // Only the stretch since the last call is searched, so asking for the line of every row costs
    // one pass over the text in all.
    line += std::count(counted, cursor, '\n');
    counted = cursor;
    return line;
  }
  bool fail(const std::string& what) {
    error = std::to_string(current_line()) + ": " + what;
    return false;
  }
  bool value(std::optional<std::string> v) {
    if (depth == 1) return true;  // a plain member of the top object (count, ...)
    if (skip_depth) return true;
    // Depth tells what a value is: 1 is the top object, 2 the elements of an array such as
    // "fields", 3 the cells of one row of "data".
    if (top_key == "fields" && depth == 2) {
      if (!v) return fail("\"fields\" holds a null");
      fields.push_back(*v);
      return true;
    }
    if (top_key == "data" && depth == 3) {
      // A row is there to take the cell, because open adds one whenever an array begins at this
      // depth.
      rows.back().cells.push_back(std::move(v));
      return true;
    }
    if (top_key == "data" && depth > 3) return true;  // inside a nested value: the row is bad
    return fail("\"" + top_key + "\" is not an array of " + (top_key == "data" ? "arrays" : "names"));
  }
  bool null() override { return value(std::nullopt); }
  bool boolean(bool b) override { return value(std::string(b ? "true" : "false")); }
  bool number_integer(number_integer_t v) override { return value(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v)); }
  // The number's spelling in the document is kept, so it is converted just once, later, by number.
  bool number_float(number_float_t, const string_t& s) override { return value(s); }
  bool string(string_t& s) override { return value(s); }
  bool binary(binary_t&) override { return fail("binary value"); }
  bool open(bool array) {
    if (++depth > 16) return fail("nested more than 16 deep");
    if (depth == 1) {
      if (array) return fail("the document is an array, not an object with \"fields\" and \"data\"");
      return true;
    }
    if (skip_depth) return true;
    if (depth == 2) {
      top_key = member;
      if (top_key == "fields" || top_key == "data") {
        if (!array) return fail("\"" + top_key + "\" is not an array");
        // If the member occurs again, the later array replaces what the earlier one gave.
        if (top_key == "fields") have_fields = true, fields.clear();
        else have_data = true, rows.clear();
      } else {
        // Any other array or object is passed over down to its matching end; close clears the mark
        // when it comes back to this depth.
        skip_depth = depth;
      }
      return true;
    }
    if (top_key == "data" && depth == 3) {
      if (!array) return fail("a record of \"data\" is not an array");
      rows.push_back({current_line(), {}, false});
      return true;
    }
    if (top_key == "data" && depth == 4) {
      // The row is marked and parsing goes on, so one such row becomes one unusable record and
      // does not spoil the list.
      rows.back().nested = true;
      return true;
    }
    if (top_key == "data") return true;
    return fail("\"fields\" holds a nested value");
  }
  bool close() {
    // The comparison needs the depth before it is lowered. For an object skipped at depth 2, the
    // ends of containers at depth 3 leave the mark alone and its own end at depth 2 clears it.
    if (skip_depth == depth) skip_depth = 0;
    --depth;
    return true;
  }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t& k) override {
    // Keys of nested objects are ignored, so they cannot be taken for a member of the top object.
    if (depth == 1) member = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    // pos counts the characters read, so the last of them is at pos - 1; moving cursor there gives
    // the line of the fault.
    cursor = begin + (pos > 0 ? pos - 1 : 0);
    // An error already set by fail is more exact and is kept.
    if (error.empty()) {
      std::string what = ex.what();
      // The message is cut to start at "syntax error", dropping the library's own prefix.
      size_t colon = what.find("syntax error");
      error = std::to_string(current_line()) + ": not valid JSON (" + (colon == std::string::npos ? what : what.substr(colon)) + ")";
    }
    return false;
  }
};

class SbdbReader : public OrbitListReader::Impl {
 public:
  explicit SbdbReader(const std::string& path) : path_(path) {
    std::string text = read_all(path);
    // All three pointers start at the beginning of the text. The text lasts only as long as this
    // constructor, so they must not be used afterwards; next works from the strings copied into
    // rows and fields.
    sax_.begin = sax_.cursor = sax_.counted = text.data();
    TrackedChars first{text.data(), &sax_.cursor}, last{text.data() + text.size(), &sax_.cursor};
    bool ok = Json::sax_parse(first, last, &sax_);
    // The collected error begins with its line number, so a colon is enough to join it to the path
    // in the form "path:12: ...".
    if (!ok || !sax_.error.empty()) throw OrbitError(path + (sax_.error.empty() ? std::string(": not valid JSON") : ":" + sax_.error));
    if (!sax_.have_fields || !sax_.have_data) throw OrbitError(path + ": no \"fields\" and \"data\" arrays (the JSON of the JPL Small-Body Database query)");
    for (const char* f : {"full_name", "epoch_mjd", "e", "i", "om", "w", "ma"})
      if (col(f) < 0) throw OrbitError(path + ": \"fields\" names no \"" + f + "\"");
    // Either one will do, because next can derive a from q and e.
    if (col("a") < 0 && col("q") < 0) throw OrbitError(path + ": \"fields\" names neither \"a\" nor \"q\"");
    // The names are turned into JSON text once and reused in the text of every record.
    Json names = sax_.fields;
    fields_text_ = names.dump();
  }
  bool next(ListRecord& r) override {
    if (sax_.rows.empty()) return false;
    // The row is moved out and removed from the queue, so memory is released as the records are
    // handed out.
    SbdbSax::Row row = std::move(sax_.rows.front());
    sax_.rows.pop_front();
    ++index_;
    r = ListRecord();
    r.line = row.line;
    const std::string where = path_ + ":" + std::to_string(row.line) + ": record " + std::to_string(index_) + " of \"data\": ";
    Json cells = Json::array();
    for (const auto& c : row.cells) cells.push_back(c ? Json(*c) : Json(nullptr));
    // A complete document with one row, in the form the constructor accepts, so the record can be
    // read by itself.
    r.text = "{\"fields\":" + fields_text_ + ",\"data\":[" + cells.dump() + "]}\n";
    // Two kinds of absence are kept apart: a null pointer means that there is no such field or the
    // row is too short, and an empty optional means that the cell is null.
    auto cell = [&](const char* f) -> const std::optional<std::string>* {
      int k = col(f);
      return k >= 0 && static_cast<size_t>(k) < row.cells.size() ? &row.cells[static_cast<size_t>(k)] : nullptr;
    };
    // Taken before the row is checked, so that an unusable record can still be found by its name.
    if (auto c = cell("full_name"); c && *c) r.name = trim(**c);
    r.el.name = r.name;
    if (row.nested) return bad(r, where + "a value is an array or object");
    if (row.cells.size() != sax_.fields.size())
      return bad(r, where + std::to_string(row.cells.size()) + " values, \"fields\" names " + std::to_string(sax_.fields.size()));
    if (r.name.empty()) return bad(r, where + "no full_name");
    // a null is unknown; anything else must be a number
    auto optional = [&](const char* f, double& v) {
      auto c = cell(f);
      // The result is true only when a number was read. False covers both a value not given and an
      // error, and r.error tells them apart; the choice between a and q below depends on this.
      if (!r.error.empty() || !c || !*c || trim(**c).empty()) return false;
      if (!number(**c, v)) r.error = where + f + " \"" + **c + "\" is not a number";
      return r.error.empty();
    };
    auto need = [&](const char* f, double& v) {
      auto c = cell(f);
      if (r.error.empty() && (!c || !*c)) r.error = where + f + " is null";
      return optional(f, v);
    };
    double h;
    if (optional("H", h)) r.el.h = h, r.el.has_h = true;
    optional("G", r.el.g);
    optional("diameter", r.el.diameter);
    optional("albedo", r.el.albedo);
    double mjd = 0.0, q = NAN;
    need("epoch_mjd", mjd);
    need("e", r.el.e);
    need("i", r.el.i);
    need("om", r.el.node);
    need("w", r.el.peri);
    need("ma", r.el.ma);
    // Without a, it is derived from the perihelion distance: q = 1.2 and e = 0.2 give 1.2 / 0.8 =
    // 1.5. The eccentricity must have been read by now. For e of 1 or more the division is not
    // made.
    if (!optional("a", r.el.a) && r.error.empty()) {
      if (!optional("q", q) && r.error.empty()) r.error = where + "neither a nor q is given";
      else if (r.error.empty() && r.el.e < 1.0) r.el.a = q / (1.0 - r.el.e);
    }
    if (!r.error.empty()) return true;
    if (!(mjd > -100000.0 && mjd < 300000.0)) return bad(r, where + "epoch_mjd " + show(mjd) + " is outside the years 1600 to 2500");
    r.el.epoch = mjd + 2400000.5;
    std::string p = elements_problem(r.el);
    if (p.empty()) p = physical_problem(r.el);
    if (!p.empty()) r.error = where + p;
    return true;
  }

 private:
  static bool bad(ListRecord& r, const std::string& e) {
    // Returns true because a refused record is still a record; false would tell the caller that
    // the list has ended.
    r.error = e;
    return true;
  }
  int col(const char* f) const {
    auto it = std::find(sax_.fields.begin(), sax_.fields.end(), f);
    return it == sax_.fields.end() ? -1 : static_cast<int>(it - sax_.fields.begin());
  }
  static std::string read_all(const std::string& path) {
    errno = 0;
    // zlib opens plain files as well as gzip ones, so both kinds of list are read the same way.
    gzFile g = gzopen(path.c_str(), "rb");
    // errno was cleared before the call. If it is still 0, zlib failed without a system error, and
    // that is reported as lack of memory.
    if (!g) throw OrbitError(path + ": cannot open: " + std::strerror(errno ? errno : ENOMEM));
    std::string text;
    char buf[1 << 16];
    for (;;) {
      int n = gzread(g, buf, sizeof buf);
      if (n < 0) {
        int err = 0;
        // The message is copied before gzclose, since it belongs to the open file and goes away
        // with it.
        std::string msg = gzerror(g, &err);
        gzclose(g);
        throw OrbitError(path + ": cannot read: " + msg);
      }
      if (n == 0) break;
      // Tested before appending, so text does not grow past the bound. The bound applies to the
      // expanded size, not to that of a compressed file.
      if (text.size() + static_cast<size_t>(n) > kMaxJsonList) {
        gzclose(g);
        throw OrbitError(path + ": a JSON list larger than " + std::to_string(kMaxJsonList >> 20) + " MB");
      }
      text.append(buf, static_cast<size_t>(n));
    }
    gzclose(g);
    return text;
  }
  std::string path_;
  SbdbSax sax_;
  std::string fields_text_;
  long index_ = 0;
};

// ---------------------------------------------------------------------------------------- OEF
class OefReader : public OrbitListReader::Impl {
 public:
  explicit OefReader(const std::string& path) : path_(path), in_(path) {
    std::string line;
    while (in_.next(line)) {
      if (header_.size() + line.size() > kMaxListRecord)
        throw OrbitError(path + ":" + std::to_string(in_.line()) + ": an OEF header longer than " + std::to_string(kMaxListRecord) + " bytes");
      // The header is collected whole because it goes in front of the text of every record.
      header_ += line + "\n";
      std::string t = trim(line);
      if (t == "END_OF_HEADER") return;
      std::string key = t.substr(0, t.find_first_of(" =!"));
      if (key == "refsys") {
        // For "refsys = ECLM J2000 ! frame" this takes what follows the equals sign, and the next
        // line cuts the comment, leaving "ECLM J2000". Without an equals sign the value is empty
        // and is refused.
        std::string v = trim(t.substr(t.find('=') == std::string::npos ? t.size() : t.find('=') + 1));
        v = trim(v.substr(0, v.find('!')));
        if (v != "ECLM J2000")
          throw OrbitError(path + ":" + std::to_string(in_.line()) + ": reference system \"" + v + "\"; only ECLM J2000 is read");
      }
    }
    throw OrbitError(path + ": no END_OF_HEADER line (an OEF file opens with its header)");
  }
  bool next(ListRecord& r) override {
    // the name line
    std::string line;
    // The end of one object shows only when the name of the next has been read. That line waits in
    // pending_, with its number, for this call.
    if (pending_.empty()) {
      for (;;) {
        if (!in_.next(line)) return false;
        std::string t = trim(line);
        if (!t.empty() && t[0] != '!') break;
      }
      pending_line_ = in_.line();
    } else {
      line = std::move(pending_);
      pending_.clear();
    }
    r = ListRecord();
    r.line = pending_line_;
    const std::string where = path_ + ":" + std::to_string(r.line) + ": ";
    r.name = trim(line);
    std::string block = line + "\n";
    // Object names start in the first column and keyword lines with a blank. line[0] exists,
    // because a name line is taken only when it holds more than blanks.
    bool starts_with_blank = line[0] == ' ' || line[0] == '\t';
    if (starts_with_blank) r.error = where + "a keyword line where the name of an object is expected";
    std::vector<double> cov;
    bool have_equ = false, have_mjd = false;
    long cov_line = 0;
    while (in_.next(line)) {
      std::string t = trim(line);
      // A line with text in its first column that is not a comment belongs to the next object and
      // ends this one.
      if (!t.empty() && t[0] != '!' && line[0] != ' ' && line[0] != '\t') {
        pending_ = line;  // the next object's name
        pending_line_ = in_.line();
        break;
      }
      block += line + "\n";
      if (block.size() > kMaxListRecord)
        throw OrbitError(path_ + ":" + std::to_string(in_.line()) + ": an OEF record longer than " + std::to_string(kMaxListRecord) + " bytes");
      // After an error the remaining lines are still read and added to the text, but not
      // interpreted, so the next call starts at the next object.
      if (t.empty() || t[0] == '!' || !r.error.empty()) continue;
      std::string here = path_ + ":" + std::to_string(in_.line()) + ": ";
      t = trim(t.substr(0, t.find('!')));
      size_t sp = t.find_first_of(" \t");
      std::string key = t.substr(0, sp);
      std::vector<std::string> words;
      // Splits what follows the keyword at blanks and tabs. A keyword standing alone has sp at
      // npos and leaves words empty.
      for (size_t p = sp; p != std::string::npos && p < t.size();) {
        size_t a = t.find_first_not_of(" \t", p);
        if (a == std::string::npos) break;
        size_t b = t.find_first_of(" \t", a);
        words.push_back(t.substr(a, b == std::string::npos ? std::string::npos : b - a));
        p = b;
      }
      auto numbers = [&](size_t n, std::vector<double>& out) {
        // Words beyond n are not looked at here, so the branches below check the exact count
        // themselves. The values are appended to out, which lets the COV lines build up one list.
        if (words.size() < n) {
          r.error = here + key + " holds " + std::to_string(words.size()) + " values, not " + std::to_string(n);
          return false;
        }
        for (size_t k = 0; k < n; ++k) {
          double v;
          if (!number(words[k], v)) {
            r.error = here + key + ": \"" + words[k] + "\" is not a number";
            return false;
          }
          out.push_back(v);
        }
        return true;
      };
      std::vector<double> v;
      if (key == "EQU") {
        // have_equ is set only after six numbers were read, and a second EQU line is refused
        // rather than replacing the first.
        if (have_equ) r.error = here + "EQU again";
        else if (words.size() != 6) r.error = here + "EQU holds " + std::to_string(words.size()) + " values, not 6";
        else if (numbers(6, v)) std::copy(v.begin(), v.end(), r.el.equinoctial.begin()), have_equ = true;
      } else if (key == "KEP" || key == "CAR" || key == "COM" || key == "COT" || key == "ATT") {
        r.error = here + key + " elements; only equinoctial elements (EQU) are read";
      } else if (key == "MJD") {
        // The date must name its time scale; TT is taken as another spelling of TDT.
        if (words.size() != 2 || (words[1] != "TDT" && words[1] != "TT")) r.error = here + "MJD must give a date and TDT";
        else if (numbers(1, v)) {
          if (!(v[0] > -100000.0 && v[0] < 300000.0)) r.error = here + "MJD " + show(v[0]) + " is outside the years 1600 to 2500";
          else r.el.cov_epoch = v[0] + 2400000.5, have_mjd = true;
        }
      } else if (key == "MAG") {
        if (words.size() != 2) r.error = here + "MAG holds " + std::to_string(words.size()) + " values, not 2 (H G)";
        else if (numbers(2, v)) r.el.h = v[0], r.el.g = v[1], r.el.has_h = true;
      } else if (key == "COV") {
        // The first COV line is remembered, since faults found after the block has been read are
        // reported there.
        if (cov_line == 0) cov_line = in_.line();
        // Three values stand on a line, so a full covariance takes seven lines: 7 x 3 = 21.
        if (words.size() != 3) r.error = here + "COV holds " + std::to_string(words.size()) + " values, not 3";
        else if (numbers(3, cov) && cov.size() > 21) r.error = here + "more than 21 covariance values";
      }
      // NOR (the normal matrix), LSP, NGR and the rest are not needed
    }
    // The text is complete even for a record that is about to be refused, as this comes before the
    // error is looked at.
    r.text = header_ + block;
    r.el.name = r.name;
    if (!r.error.empty()) return true;
    if (!have_equ) return bad(r, where + "no EQU line (equinoctial elements)");
    if (!have_mjd) return bad(r, where + "no MJD line (epoch)");
    const auto& q = r.el.equinoctial;
    if (!(q[0] > 0.0 && q[0] <= 1000.0)) return bad(r, where + "EQU: a " + show(q[0]) + " AU is outside 0 to 1000");
    // h^2 + k^2 is the square of the eccentricity: 0.8 and 0.7 give 0.64 + 0.49 = 1.13 and are
    // refused.
    if (!(q[1] * q[1] + q[2] * q[2] < 1.0)) return bad(r, where + "EQU: h^2 + k^2 is not below 1 (not an elliptic orbit)");
    if (!(std::fabs(q[3]) <= 1e3 && std::fabs(q[4]) <= 1e3)) return bad(r, where + "EQU: p or q outside -1000 to 1000");
    if (!(std::fabs(q[5]) <= 720.0)) return bad(r, where + "EQU: mean longitude " + show(q[5]) + " is outside -720 to 720");
    // The equinoctial and the derived Keplerian elements describe the orbit at the same moment.
    r.el.epoch = r.el.cov_epoch;
    equinoctial_to_kepler(q, r.el);
    if (!cov.empty()) {
      // The covariance may be left out altogether, but a partial one makes the record unusable.
      if (cov.size() != 21) return bad(r, path_ + ":" + std::to_string(cov_line) + ": " + std::to_string(cov.size()) + " covariance values, not 21");
      std::copy(cov.begin(), cov.end(), r.el.covariance.begin());
      for (double c : cov)
        if (!(std::fabs(c) <= 1e12)) return bad(r, path_ + ":" + std::to_string(cov_line) + ": a covariance value beyond 1e12");
      // These are the diagonal places of the upper triangle stored by rows. The rows hold 6, 5, 4,
      // 3, 2 and 1 values, so they begin at 0, 6, 11, 15, 18 and 20, each with its variance.
      for (int d : {0, 6, 11, 15, 18, 20})
        if (!(cov[static_cast<size_t>(d)] >= 0.0)) return bad(r, path_ + ":" + std::to_string(cov_line) + ": a negative variance");
      // Set only after every check on the values, so the flag does not announce a refused
      // covariance.
      r.el.has_covariance = true;
    }
    std::string p = elements_problem(r.el);
    if (p.empty()) p = physical_problem(r.el);
    if (!p.empty()) r.error = where + p;
    return true;
  }

 private:
  static bool bad(ListRecord& r, const std::string& e) {
    r.error = e;
    return true;
  }
  std::string path_;
  Lines in_;
  std::string header_;
  std::string pending_;
  long pending_line_ = 0;
};

}  // namespace

OrbitListReader::OrbitListReader(const std::string& path) : path_(path) {
  // the first line that is neither blank nor a comment tells the format; the first 64 kB are
  // looked at (a JSON list may be one line of any length)
  std::string first;
  {
    errno = 0;
    gzFile g = gzopen(path.c_str(), "rb");
    if (!g) file_error(path, std::string("cannot open: ") + std::strerror(errno ? errno : ENOMEM));
    std::string head(1 << 16, '\0');
    // Read through zlib, so the format of a compressed list is recognised from its expanded text.
    // The file is closed again here, and the chosen reader opens it anew from the start.
    int n = gzread(g, head.data(), static_cast<unsigned>(head.size()));
    int err = 0;
    std::string msg = n < 0 ? gzerror(g, &err) : "";
    gzclose(g);
    if (n < 0) file_error(path, "cannot read: " + msg);
    head.resize(static_cast<size_t>(n));
    for (size_t at = 0; at < head.size();) {
      size_t end = head.find('\n', at);
      std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string t = trim(line);
      if (!t.empty() && t[0] != '#') {
        // Kept untrimmed, because is_astorb_line counts columns from the start of the line.
        first = line;
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  std::string t = trim(first);
  if (t.empty()) throw OrbitError(path + ": holds no orbital elements");
  // The order matters: formats with a clear mark are tried first, and whatever matches none of
  // them goes to the MPCORB reader, which has no test of its own.
  if (t[0] == '{') format_ = ListFormat::sbdb, impl_ = std::make_unique<SbdbReader>(path);
  else if (t.rfind("format", 0) == 0 && t.find("OEF") != std::string::npos) format_ = ListFormat::oef, impl_ = std::make_unique<OefReader>(path);
  else if (t.find(',') != std::string::npos && t.find("epoch") != std::string::npos) format_ = ListFormat::csv, impl_ = std::make_unique<CsvReader>(path);
  else if (is_astorb_line(first)) format_ = ListFormat::astorb, impl_ = std::make_unique<AstorbReader>(path);
  else format_ = ListFormat::mpcorb, impl_ = std::make_unique<MpcorbReader>(path);
}

// Defined here because destroying the reader needs the complete Impl, which the header does not
// have.
OrbitListReader::~OrbitListReader() = default;

bool OrbitListReader::next(ListRecord& r) { return impl_->next(r); }

std::vector<Elements> read_elements_file(const std::string& path) {
  std::vector<Elements> out;
  try {
    OrbitListReader in(path);
    ListRecord r;
    while (in.next(r)) {
      // All or nothing: the first unusable record ends the reading, and the usable ones before it
      // are dropped too.
      if (!r.error.empty()) throw OrbitError(r.error);
      // r.el may be emptied by the move, because every reader begins a record by assigning a new
      // ListRecord.
      out.push_back(std::move(r.el));
    }
  } catch (const RunEnd& e) {
    // File errors are passed on as OrbitError with the same text, so they can be caught together
    // with bad elements.
    throw OrbitError(e.what());
  }
  if (out.empty()) throw OrbitError(path + ": no orbital elements found");
  return out;
}

ElementsList read_elements_list(const std::string& path) {
  ElementsList out;
  try {
    OrbitListReader in(path);
    ListRecord r;
    while (in.next(r)) {
      if (r.error.empty()) {
        out.usable.push_back(std::move(r.el));
      } else {
        // The text is dropped before the record is stored; pick_object needs just its name and
        // error.
        r.text.clear();
        out.unusable.push_back(std::move(r));
      }
    }
  } catch (const RunEnd& e) {
    throw OrbitError(e.what());
  }
  return out;
}

const Elements& pick_object(const ElementsList& list, const std::string& key, const std::string& path) {
  // The result refers to an element of list.usable, so the list must outlive it and stay
  // unchanged. When nothing is usable and either no key is given or there is a single unusable
  // record, that record's own error is the best answer.
  if (list.usable.empty()) {
    if (!list.unusable.empty() && (key.empty() || list.unusable.size() == 1)) throw OrbitError(list.unusable[0].error);
    if (list.unusable.empty()) throw OrbitError(path + ": no orbital elements found");
  }
  try {
    if (!list.usable.empty()) return find_object(list.usable, key, path);
  } catch (const OrbitError&) {
    // Without a key there is no name to look for among the unusable records, so the error stands.
    if (key.empty()) throw;
  }
  // the object asked for may be among the records that cannot be used: say why
  std::vector<Elements> names;
  for (const ListRecord& r : list.unusable) {
    Elements e;
    e.name = r.name;
    names.push_back(e);
  }
  try {
    const Elements& hit = find_object(names, key, path);
    // The offset of the match in names is also its index in list.unusable. This throw is caught
    // just below and passed on unchanged unless its text contains the phrase looked for there.
    throw OrbitError(list.unusable[static_cast<size_t>(&hit - names.data())].error);
  } catch (const OrbitError& e) {
    // Failure to find the name is told from the record's own error by the message alone, so this
    // phrase must stay in step with the wording used by find_object.
    if (std::string(e.what()).find(": no object \"") != std::string::npos) throw OrbitError(path + ": no object \"" + key + "\"");
    throw;
  }
}
