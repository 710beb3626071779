#include "batch/elements.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "batch/error.h"
#include "shared/csvtable.h"
#include "time/calendar.h"

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strict number: the whole text (blanks around it allowed) is a finite number.
bool number(const std::string& text, double& v) {
  std::string t = trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && errno == 0 && std::isfinite(v);
}

// Lines of a file, plain or gzip (zlib reads both), one at a time without their line ends.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : path_(path), f_(gzopen(path.c_str(), "rb")) {
    if (!f_) throw BatchError(path + ": cannot open (" + std::strerror(errno) + ")");
    gzbuffer(f_, 2 * text_buffer_size);
  }
  ~LineReader() { gzclose(f_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  bool next(std::string& line) {
    line.clear();
    char buf[4096];
    bool any = false;
    while (gzgets(f_, buf, sizeof buf)) {
      any = true;
      size_t n = std::strlen(buf);
      line.append(buf, n);
      if (n > 0 && buf[n - 1] == '\n') break;
    }
    int err = 0;
    const char* msg = gzerror(f_, &err);
    if (err != Z_OK && err != Z_STREAM_END) throw BatchError(path_ + ": cannot read: " + msg);
    if (!any) return false;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  std::string path_;
  gzFile f_;
};

// Splits a CSV line; a field in double quotes may hold commas and doubled quotes.
std::vector<std::string> split_csv_line(const std::string& line) {
  std::vector<std::string> out;
  std::string f;
  bool quoted = false;
  for (size_t k = 0; k < line.size(); ++k) {
    char c = line[k];
    if (quoted) {
      if (c == '"' && k + 1 < line.size() && line[k + 1] == '"') f += '"', ++k;
      else if (c == '"') quoted = false;
      else f += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.push_back(trim(f));
      f.clear();
    } else {
      f += c;
    }
  }
  out.push_back(trim(f));
  return out;
}

std::string key_of(const AsteroidEntry& e) {
  if (e.number > 0) return std::to_string(e.number);
  std::string d = e.designation.empty() ? e.name : e.designation;
  std::string k;
  for (char c : d) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') k += c;
    else if (c == ' ' || c == '_') k += '_';
  }
  if (k.empty() || k.size() > 40) return "line" + std::to_string(e.line);
  return k;
}

// "(4) Vesta", "4 Vesta (A807 FA)", "2025 AB", "Vesta": number, name and designation.
void split_name(const std::string& text, AsteroidEntry& e) {
  std::string t = trim(text);
  auto digits = [&](size_t from, size_t& end) {
    end = from;
    while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
    return end - from;
  };
  size_t end = 0;
  if (!t.empty() && t[0] == '(' && digits(1, end) >= 1 && end - 1 <= 9 && end < t.size() && t[end] == ')') {
    e.number = std::atol(t.substr(1, end - 1).c_str());
    e.name = trim(t.substr(end + 1));
  } else if (digits(0, end) >= 1 && end <= 7 && end < t.size() && t[end] == ' ') {
    std::string rest = trim(t.substr(end));
    // "2025 AB12" is a provisional designation, not number 2025
    bool provisional = rest.size() >= 2 && std::isupper(static_cast<unsigned char>(rest[0])) &&
                       std::isupper(static_cast<unsigned char>(rest[1])) &&
                       rest.find_first_not_of("0123456789", 2) == std::string::npos;
    if (provisional) {
      e.name = e.designation = t;
    } else {
      e.number = std::atol(t.substr(0, end).c_str());
      size_t open = rest.rfind('(');
      if (open != std::string::npos && rest.back() == ')') {
        e.designation = trim(rest.substr(open + 1, rest.size() - open - 2));
        rest = trim(rest.substr(0, open));
      }
      e.name = rest;
    }
  } else {
    e.name = e.designation = t;
  }
  if (e.name.empty()) e.name = e.designation.empty() ? std::to_string(e.number) : e.designation;
}

int packed_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

// Number of a packed permanent designation ("00004", "A0001" = 100001); 0 when it is not one.
long packed_number(const std::string& p) {
  if (p.size() != 5) return 0;
  int head = packed_digit(p[0]);
  if (head < 0) return 0;
  for (size_t k = 1; k < 5; ++k)
    if (!std::isdigit(static_cast<unsigned char>(p[k]))) return 0;
  return head * 10000L + std::atol(p.substr(1).c_str());
}

// Checks of an orbit shared by both layouts; returns the reason it is unusable or "".
std::string orbit_problem(double a, double e, double i, double node, double peri, double ma) {
  if (!(e >= 0.0 && e < 1.0)) return "eccentricity " + std::to_string(e) + " is outside 0 to below 1";
  if (!(a > 0.0 && a < 1000.0)) return "semi-major axis " + std::to_string(a) + " AU is outside 0 to 1000";
  if (!(i >= 0.0 && i <= 180.0)) return "inclination " + std::to_string(i) + " is outside 0 to 180 degrees";
  for (double v : {node, peri, ma})
    if (!(v >= -360.0 && v <= 360.0)) return "angle " + std::to_string(v) + " is outside -360 to 360 degrees";
  return "";
}

AsteroidEntry mpcorb_entry(const std::string& line, long n, const std::string& path) {
  AsteroidEntry e;
  e.line = n;
  e.text = line + "\n";
  std::string where = path + ":" + std::to_string(n) + ": ";
  // identity first, so that even a malformed line is reported under its asteroid
  if (line.size() >= 167) split_name(line.substr(166, std::min<size_t>(28, line.size() - 166)), e);
  if (e.name.empty() && e.number == 0) {
    std::string packed = trim(line.substr(0, std::min<size_t>(7, line.size())));
    e.number = packed_number(packed);
    e.name = e.number ? std::to_string(e.number) : packed;
    if (!e.number) e.designation = packed;
  }
  e.key = key_of(e);
  auto col = [&](int a, int b, const char* what, double& v) {
    if (static_cast<int>(line.size()) < b || !number(line.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1)), v)) {
      if (e.error.empty())
        e.error = where + "columns " + std::to_string(a) + "-" + std::to_string(b) + " (" + what + ") do not hold a number";
      return false;
    }
    return true;
  };
  double ma, peri, node, inc, ecc, a;
  // every column is read, so that the first unreadable one is the one reported
  bool ok = col(27, 35, "mean anomaly", ma);
  ok = col(38, 46, "argument of perihelion", peri) && ok;
  ok = col(49, 57, "node", node) && ok;
  ok = col(60, 68, "inclination", inc) && ok;
  ok = col(71, 79, "eccentricity", ecc) && ok;
  ok = col(93, 103, "semi-major axis", a) && ok;
  double h;
  if (line.size() >= 13 && number(line.substr(8, 5), h)) e.h = h;
  if (ok) {
    std::string p = orbit_problem(a, ecc, inc, node, peri, ma);
    if (!p.empty()) e.error = where + p;
  }
  if (e.error.empty()) {
    std::string ep = line.substr(20, 5);
    int century = ep[0] == 'I' ? 18 : ep[0] == 'J' ? 19 : ep[0] == 'K' ? 20 : -1;
    int month = packed_digit(ep[3]), day = packed_digit(ep[4]);
    if (century < 0 || !std::isdigit(static_cast<unsigned char>(ep[1])) ||
        !std::isdigit(static_cast<unsigned char>(ep[2])) || month < 1 || month > 12 || day < 1 || day > 31)
      e.error = where + "columns 21-25 \"" + ep + "\" are not a packed epoch";
    else
      e.epoch_jd = julian(century * 100 + (ep[1] - '0') * 10 + (ep[2] - '0'), month, day, 0, 0, 0.0);
  }
  return e;
}

}  // namespace

AsteroidList read_asteroids(const std::string& path, const Selection& sel) {
  Selector want(sel);
  AsteroidList list;
  std::map<std::string, long> seen;
  bool full = false;
  // A key listed twice would share a folder: the later line is an error of its own.
  auto add = [&](AsteroidEntry e) {
    if (full || !want(e)) return;
    auto [it, fresh] = seen.emplace(e.key, e.line);
    if (!fresh) {
      if (e.error.empty())
        e.error = path + ":" + std::to_string(e.line) + ": asteroid " + e.key + " is already on line " + std::to_string(it->second);
      e.key = "line" + std::to_string(e.line);
      seen.emplace(e.key, e.line);
    }
    list.entries.push_back(std::move(e));
    full = sel.limit > 0 && static_cast<long>(list.entries.size()) >= sel.limit;
  };
  LineReader in(path);
  std::string head, line;
  long n = 0;
  while (in.next(head)) {
    ++n;
    std::string t = trim(head);
    if (!t.empty() && t[0] != '#') break;
    head.clear();
  }
  if (trim(head).empty()) throw BatchError(path + ": holds no asteroid");
  if (head.find(',') != std::string::npos && head.find("epoch_mjd") != std::string::npos) {
    list.format = "csv";
    long header_line = n;
    std::vector<std::string> names = split_csv_line(head);
    auto column = [&](const char* c) -> int {
      auto it = std::find(names.begin(), names.end(), c);
      return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    };
    const char* need[] = {"name", "epoch_mjd", "a", "e", "i", "om", "w", "ma"};
    int idx[8];
    for (int k = 0; k < 8; ++k)
      if ((idx[k] = column(need[k])) < 0)
        throw BatchError(path + ":" + std::to_string(header_line) + ": the header has no column \"" + need[k] + "\"");
    int ih = column("H");
    while (!full && in.next(line)) {
      ++n;
      std::string t = trim(line);
      if (t.empty() || t[0] == '#') continue;
      AsteroidEntry e;
      e.line = n;
      e.text = head + "\n" + line + "\n";
      std::string where = path + ":" + std::to_string(n) + ": ";
      std::vector<std::string> f = split_csv_line(line);
      split_name(static_cast<size_t>(idx[0]) < f.size() ? f[static_cast<size_t>(idx[0])] : "", e);
      e.key = key_of(e);
      if (f.size() != names.size()) {
        e.error = where + std::to_string(f.size()) + " fields, the header names " + std::to_string(names.size());
      } else {
        double v[8];
        for (int k = 1; k < 8 && e.error.empty(); ++k)
          if (!number(f[static_cast<size_t>(idx[k])], v[k]))
            e.error = where + need[k] + " \"" + f[static_cast<size_t>(idx[k])] + "\" is not a number";
        if (e.error.empty()) {
          std::string p = orbit_problem(v[2], v[3], v[4], v[5], v[6], v[7]);
          if (!p.empty()) e.error = where + p;
          else if (!(v[1] > 0.0 && v[1] < 100000.0)) e.error = where + "epoch_mjd " + f[static_cast<size_t>(idx[1])] + " is outside 0 to 100000";
          else e.epoch_jd = v[1] + 2400000.5;
        }
        double h;
        if (ih >= 0 && number(f[static_cast<size_t>(ih)], h)) e.h = h;
      }
      if (e.name.empty()) e.error = where + "no name";
      add(std::move(e));
    }
  } else {
    list.format = "mpcorb";
    // MPCORB.DAT opens with a text header ending in a line of dashes; files of bare lines have
    // none. The first 200 lines are held until one or the other is clear.
    std::vector<std::pair<long, std::string>> held = {{n, head}};
    bool header_done = head.rfind("-----", 0) == 0;
    if (header_done) held.clear();
    while (!header_done && held.size() < 200 && in.next(line)) {
      ++n;
      if (line.rfind("-----", 0) == 0) {
        held.clear();
        header_done = true;
      } else {
        held.emplace_back(n, line);
      }
    }
    for (auto& [k, l] : held)
      if (!trim(l).empty()) add(mpcorb_entry(l, k, path));
    while (!full && in.next(line)) {
      ++n;
      if (!trim(line).empty()) add(mpcorb_entry(line, n, path));
    }
  }
  if (list.entries.empty()) throw BatchError(path + (sel.numbers.empty() && sel.names.empty() && std::isnan(sel.hmax) ? ": holds no asteroid" : ": the selection picks no asteroid"));
  return list;
}

Selector::Selector(const Selection& sel) : hmax_(sel.hmax) {
  if (!sel.numbers.empty()) {
    size_t pos = 0;
    for (;;) {
      size_t comma = sel.numbers.find(',', pos);
      std::string part = trim(sel.numbers.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      size_t dash = part.find('-');
      std::string a = trim(part.substr(0, dash)), b = dash == std::string::npos ? a : trim(part.substr(dash + 1));
      auto whole = [](const std::string& x) { return !x.empty() && x.size() <= 9 && x.find_first_not_of("0123456789") == std::string::npos; };
      if (!whole(a) || !whole(b)) throw BatchError("--select: \"" + part + "\" is neither a number nor a range like 7-20");
      long lo = std::atol(a.c_str()), hi = std::atol(b.c_str());
      if (lo > hi) throw BatchError("--select: range \"" + part + "\" runs backwards");
      ranges_.push_back({lo, hi});
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  if (!sel.names.empty()) {
    size_t pos = 0;
    for (;;) {
      size_t comma = sel.names.find(',', pos);
      std::string n = lower(trim(sel.names.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
      if (!n.empty()) names_.push_back(n);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
}

bool Selector::operator()(const AsteroidEntry& e) const {
  if (!ranges_.empty() || !names_.empty()) {
    bool hit = false;
    for (auto [a, b] : ranges_) hit = hit || (e.number >= a && e.number <= b);
    if (!hit && !names_.empty()) {
      std::string n = lower(e.name), d = lower(e.designation), k = lower(e.key);
      for (const std::string& x : names_) hit = hit || x == n || x == d || x == k;
    }
    if (!hit) return false;
  }
  return std::isnan(hmax_) || e.h <= hmax_;
}

std::vector<AsteroidEntry> select_asteroids(const std::vector<AsteroidEntry>& list, const Selection& sel) {
  Selector want(sel);
  std::vector<AsteroidEntry> out;
  for (const AsteroidEntry& e : list) {
    if (!want(e)) continue;
    out.push_back(e);
    if (sel.limit > 0 && static_cast<long>(out.size()) >= sel.limit) break;
  }
  return out;
}
