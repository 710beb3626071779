#include "batch/elements.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>

#include "batch/error.h"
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

// All lines of a file, plain or gzip (zlib reads both), without their line ends.
std::vector<std::string> read_lines(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) throw BatchError(path + ": cannot open (" + std::strerror(errno) + ")");
  std::vector<std::string> lines;
  std::string cur;
  char buf[4096];
  for (;;) {
    char* r = gzgets(f, buf, sizeof buf);
    if (!r) break;
    size_t n = std::strlen(buf);
    cur.append(buf, n);
    if (n > 0 && buf[n - 1] == '\n') {
      cur.pop_back();
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(std::move(cur));
      cur.clear();
    }
  }
  int err = 0;
  const char* msg = gzerror(f, &err);
  bool bad = err != Z_OK && err != Z_STREAM_END;
  std::string why = bad ? msg : "";
  gzclose(f);
  if (bad) throw BatchError(path + ": cannot read: " + why);
  if (!cur.empty()) {
    if (cur.back() == '\r') cur.pop_back();
    lines.push_back(cur);
  }
  return lines;
}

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
  std::smatch m;
  std::string t = trim(text);
  static const std::regex paren("\\(([0-9]+)\\) *(.*)");
  static const std::regex table("([0-9]+) +([^(]*[^ (])? *(\\((.*)\\))?");
  if (std::regex_match(t, m, paren)) {
    e.number = std::atol(m[1].str().c_str());
    e.name = trim(m[2].str());
  } else if (std::regex_match(t, m, table) && m[1].length() < 8 && !(m[2].matched && std::regex_match(m[2].str(), std::regex("[A-Z]{2}[0-9]*")))) {
    e.number = std::atol(m[1].str().c_str());
    e.name = trim(m[2].str());
    e.designation = trim(m[4].str());
  } else {
    e.name = t;
    e.designation = t;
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
  bool ok = col(27, 35, "mean anomaly", ma) & col(38, 46, "argument of perihelion", peri) &
            col(49, 57, "node", node) & col(60, 68, "inclination", inc) & col(71, 79, "eccentricity", ecc) &
            col(93, 103, "semi-major axis", a);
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

AsteroidList read_asteroids(const std::string& path) {
  std::vector<std::string> lines = read_lines(path);
  AsteroidList list;
  size_t first = 0;
  while (first < lines.size() && (trim(lines[first]).empty() || trim(lines[first])[0] == '#')) ++first;
  if (first == lines.size()) throw BatchError(path + ": holds no asteroid");
  const std::string& head = lines[first];
  if (head.find(',') != std::string::npos && head.find("epoch_mjd") != std::string::npos) {
    list.format = "csv";
    std::vector<std::string> names = split_csv_line(head);
    auto column = [&](const char* n) -> int {
      auto it = std::find(names.begin(), names.end(), n);
      return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    };
    const char* need[] = {"name", "epoch_mjd", "a", "e", "i", "om", "w", "ma"};
    int idx[8];
    for (int k = 0; k < 8; ++k)
      if ((idx[k] = column(need[k])) < 0)
        throw BatchError(path + ":" + std::to_string(first + 1) + ": the header has no column \"" + need[k] + "\"");
    int ih = column("H");
    for (size_t n = first + 1; n < lines.size(); ++n) {
      std::string t = trim(lines[n]);
      if (t.empty() || t[0] == '#') continue;
      AsteroidEntry e;
      e.line = static_cast<long>(n + 1);
      e.text = head + "\n" + lines[n] + "\n";
      std::string where = path + ":" + std::to_string(n + 1) + ": ";
      std::vector<std::string> f = split_csv_line(lines[n]);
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
      list.entries.push_back(std::move(e));
    }
  } else {
    list.format = "mpcorb";
    // MPCORB.DAT opens with a text header ending in a line of dashes; files of bare lines have none.
    size_t start = 0;
    for (size_t n = 0; n < lines.size() && n < 200; ++n)
      if (lines[n].rfind("-----", 0) == 0) {
        start = n + 1;
        break;
      }
    for (size_t n = start; n < lines.size(); ++n) {
      if (trim(lines[n]).empty()) continue;
      list.entries.push_back(mpcorb_entry(lines[n], static_cast<long>(n + 1), path));
    }
  }
  if (list.entries.empty()) throw BatchError(path + ": holds no asteroid");
  // A key listed twice would share a folder: the later line is an error of its own.
  std::map<std::string, long> seen;
  for (AsteroidEntry& e : list.entries) {
    auto [it, fresh] = seen.emplace(e.key, e.line);
    if (!fresh) {
      if (e.error.empty())
        e.error = path + ":" + std::to_string(e.line) + ": asteroid " + e.key + " is already on line " + std::to_string(it->second);
      e.key = "line" + std::to_string(e.line);
      seen.emplace(e.key, e.line);
    }
  }
  return list;
}

std::vector<AsteroidEntry> select_asteroids(const std::vector<AsteroidEntry>& list, const Selection& sel) {
  std::vector<std::pair<long, long>> ranges;
  if (!sel.numbers.empty()) {
    std::string s = sel.numbers;
    size_t pos = 0;
    while (pos <= s.size()) {
      size_t comma = s.find(',', pos);
      std::string part = trim(s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      std::smatch m;
      static const std::regex one("([0-9]{1,9})"), range("([0-9]{1,9}) *- *([0-9]{1,9})");
      if (std::regex_match(part, m, one)) {
        long v = std::atol(m[1].str().c_str());
        ranges.push_back({v, v});
      } else if (std::regex_match(part, m, range)) {
        long a = std::atol(m[1].str().c_str()), b = std::atol(m[2].str().c_str());
        if (a > b) throw BatchError("--select: range \"" + part + "\" runs backwards");
        ranges.push_back({a, b});
      } else {
        throw BatchError("--select: \"" + part + "\" is neither a number nor a range like 7-20");
      }
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  std::vector<std::string> names;
  if (!sel.names.empty()) {
    size_t pos = 0;
    for (;;) {
      size_t comma = sel.names.find(',', pos);
      std::string n = lower(trim(sel.names.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
      if (!n.empty()) names.push_back(n);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  std::vector<AsteroidEntry> out;
  for (const AsteroidEntry& e : list) {
    bool by_number = false, by_name = false;
    for (auto [a, b] : ranges) by_number = by_number || (e.number >= a && e.number <= b);
    for (const std::string& n : names)
      by_name = by_name || n == lower(e.name) || n == lower(e.designation) || n == lower(e.key);
    if ((!ranges.empty() || !names.empty()) && !by_number && !by_name) continue;
    if (!std::isnan(sel.hmax) && !(e.h <= sel.hmax)) continue;
    out.push_back(e);
    if (sel.limit > 0 && static_cast<long>(out.size()) >= sel.limit) break;
  }
  return out;
}
