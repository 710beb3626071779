/*
 * Turns an orbit list file into the batch's asteroid entries, each with a number, name,
 * designation and unique key, and applies the user's selection. For each record read_asteroids
 * works out the identity from the name text or the MPCORB columns, derives the key from it, then
 * filters, so the Selector can match on any of these. Keys are made unique only among the entries
 * that pass. select_asteroids applies the same Selector to a list already in memory and leaves its
 * keys as they are.
 */
#include "batch/elements.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "batch/error.h"
#include "orbit/lists.h"
#include "shared/failure.h"

namespace {

// The key of an entry that has no usable name, or whose name gives a key already taken.
std::string fallback_key(long line) { return "line." + std::to_string(line); }

// Gives an empty string for blank input. A newline is not among the characters stripped.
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

// The key of an entry from its number or designation: letters, digits, '-' and '_' only, so that
// it can never equal a fallback key "line.N" (the '.' is not among them).
std::string key_of(const AsteroidEntry& e) {
  // The number wins over any text, so "4 Vesta (A807 FA)" gets the key "4", while "2025 AB"
  // becomes "2025_AB". Other characters are dropped, so different names can end up with one key;
  // read_asteroids settles such clashes.
  if (e.number > 0) return std::to_string(e.number);
  std::string d = e.designation.empty() ? e.name : e.designation;
  std::string k;
  for (char c : d) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') k += c;
    else if (c == ' ' || c == '_') k += '_';
  }
  if (k.empty() || k.size() > 40) return fallback_key(e.line);
  return k;
}

// "(4) Vesta", "4 Vesta (A807 FA)", "2025 AB", "Vesta": number, name and designation.
void split_name(const std::string& text, AsteroidEntry& e) {
  std::string t = trim(text);
  // Leaves end just past the run of digits and returns its length. The conditions below call it
  // before they read end, so their order matters.
  auto digits = [&](size_t from, size_t& end) {
    end = from;
    while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
    return end - from;
  };
  size_t end = 0;
  // At most 9 digits are accepted, which keeps atol within even a 32-bit long.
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
        // For "Vesta (A807 FA)" open is 6 and the size 15, so 7 characters from position 7 give
        // "A807 FA". The designation must be cut out before rest is shortened to the name.
        e.designation = trim(rest.substr(open + 1, rest.size() - open - 2));
        rest = trim(rest.substr(0, open));
      }
      e.name = rest;
    }
  } else {
    e.name = e.designation = t;
  }
  // "(4)" has no name after the bracket and ends up named "4"; "4 (A807 FA)" takes its designation
  // as its name.
  if (e.name.empty()) e.name = e.designation.empty() ? std::to_string(e.number) : e.designation;
}

// Values run from 0 to 61: 'A' is 10, 'Z' 35, 'a' 36 and 'z' 61. The callers must check for -1.
int packed_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

// Number of a packed permanent designation ("00004", "A0001" = 100001); 0 when it is not one.
long packed_number(const std::string& p) {
  // Packed provisional designations have 7 characters, so the length alone rules them out.
  if (p.size() != 5) return 0;
  int head = packed_digit(p[0]);
  if (head < 0) return 0;
  for (size_t k = 1; k < 5; ++k)
    if (!std::isdigit(static_cast<unsigned char>(p[k]))) return 0;
  // The first character counts ten thousands: "a0001" is 36 * 10000 + 1 = 360001, and the largest
  // result is 619999.
  return head * 10000L + std::atol(p.substr(1).c_str());
}

// The identity of an MPCORB line: its readable designation (columns 167-194), else its packed
// designation (columns 1-7), read even when the line's elements are not.
void mpcorb_identity(const std::string& line, AsteroidEntry& e) {
  // The length test keeps substr from throwing on a start beyond the end; a line that stops inside
  // the field gives what is there.
  if (line.size() >= 167) split_name(line.substr(166, std::min<size_t>(28, line.size() - 166)), e);
  if (e.name.empty() && e.number == 0) {
    std::string packed = trim(line.substr(0, std::min<size_t>(7, line.size())));
    e.number = packed_number(packed);
    e.name = e.number ? std::to_string(e.number) : packed;
    if (!e.number) e.designation = packed;
  }
}

}  // namespace

AsteroidList read_asteroids(const std::string& path, const Selection& sel) {
  Selector want(sel);
  AsteroidList list;
  std::map<std::string, long> seen;
  bool full = false;
  // A key listed twice would share a folder: the later entry is an error of its own under its
  // line's key, which no name can give.
  auto add = [&](AsteroidEntry e) {
    // The selection is tested before the key is recorded, so an entry that is not selected never
    // makes a later one a duplicate.
    if (full || !want(e)) return;
    // On a clash emplace keeps the first entry, so it->second is the earlier line, which the
    // message names. The message must be built before e.key is replaced.
    auto [it, fresh] = seen.emplace(e.key, e.line);
    if (!fresh) {
      if (e.error.empty())
        e.error = path + ":" + std::to_string(e.line) + ": asteroid " + e.key + " is already on line " + std::to_string(it->second);
      e.key = fallback_key(e.line);
      if (!seen.emplace(e.key, e.line).second)
        throw BatchError(path + ":" + std::to_string(e.line) + ": key " + e.key + " is taken twice");  // lines are unique
    }
    list.entries.push_back(std::move(e));
    // Entries that carry an error count towards the limit too. Zero or less means no limit.
    full = sel.limit > 0 && static_cast<long>(list.entries.size()) >= sel.limit;
  };
  try {
    OrbitListReader in(path);
    list.format = list_format_name(in.format());
    ListRecord r;
    while (!full && in.next(r)) {
      AsteroidEntry e;
      e.line = r.line;
      e.text = std::move(r.text);
      e.error = std::move(r.error);
      // The last character of the text is left out of the copy only; e.text keeps it. For an empty
      // text size() - 1 wraps round to the largest value and substr still returns an empty string.
      if (in.format() == ListFormat::mpcorb) mpcorb_identity(e.text.substr(0, e.text.size() - 1), e);
      else split_name(r.name, e);
      e.key = key_of(e);
      if (r.el.has_h) e.h = r.el.h;
      // A record that could not be read still becomes an entry with its error, but gets no epoch
      // from it.
      if (e.error.empty()) e.epoch_jd = r.el.epoch;
      add(std::move(e));
    }
  } catch (const OrbitError& e) {
    throw BatchError(e.what());
  } catch (const RunEnd& e) {
    throw BatchError(e.what());
  }
  // The returned list therefore always has at least one entry. The limit cannot cause this error,
  // since it takes effect only after an entry is added.
  if (list.entries.empty()) throw BatchError(path + (sel.numbers.empty() && sel.names.empty() && std::isnan(sel.hmax) ? ": holds no asteroid" : ": the selection picks no asteroid"));
  return list;
}

// Parses the selection once, so that bad input throws before any entry is tested. "4, 7-20" gives
// the ranges {4,4} and {7,20}.
Selector::Selector(const Selection& sel) : hmax_(sel.hmax) {
  if (!sel.numbers.empty()) {
    size_t pos = 0;
    for (;;) {
      size_t comma = sel.numbers.find(',', pos);
      std::string part = trim(sel.numbers.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      size_t dash = part.find('-');
      std::string a = trim(part.substr(0, dash)), b = dash == std::string::npos ? a : trim(part.substr(dash + 1));
      auto whole = [](const std::string& x) { return !x.empty() && x.size() <= 9 && x.find_first_not_of("0123456789") == std::string::npos; };
      // An empty part fails here, so "4,,7" and a trailing comma are errors, as are "-5" and
      // "1-2-3". Empty parts among the names below are just skipped.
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

// Ranges and names are alternatives, and one hit is enough; the H limit must hold as well. Without
// ranges and names every entry passes the first test.
bool Selector::operator()(const AsteroidEntry& e) const {
  if (!ranges_.empty() || !names_.empty()) {
    bool hit = false;
    for (auto [a, b] : ranges_) hit = hit || (e.number >= a && e.number <= b);
    if (!hit && !names_.empty()) {
      // Names match whole and regardless of case, the constructor having lowered its side. Because
      // the key counts too, "2025_ab" finds "2025 AB".
      std::string n = lower(e.name), d = lower(e.designation), k = lower(e.key);
      for (const std::string& x : names_) hit = hit || x == n || x == d || x == k;
    }
    if (!hit) return false;
  }
  // A NaN limit means none was set. With a limit, an entry whose h is NaN is rejected, because the
  // comparison is false.
  return std::isnan(hmax_) || e.h <= hmax_;
}

// Copies the matches in list order. Unlike read_asteroids it may return an empty list, so the
// caller has to handle that.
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
