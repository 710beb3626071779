// Reading back evprecise's JSON lines.
#include "precise/rows.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

namespace {

bool is_number(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(v);
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

PreciseRow parse_precise_row(const std::string& line, const std::string& what) {
  PreciseRow out;
  std::set<std::string> seen;
  size_t i = 0;
  // Reads the shared cursor i when it is called, so the position reported is wherever parsing
  // stood, counted from 1. It always throws, and the bounds checks below lean on that: the code
  // after a failed check indexes line[i] without testing again.
  auto fail = [&](const std::string& m) -> void {
    throw PreciseRowError(what + ": " + m + " at character " + std::to_string(i + 1));
  };
  auto ws = [&] {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  };
  // Expects i on the opening quote and leaves it just past the closing one. Other characters are
  // copied byte for byte, so UTF-8 text in the line passes through unchanged.
  auto str = [&]() -> std::string {
    if (i >= line.size() || line[i] != '"') fail("a string expected");
    ++i;
    std::string s;
    while (true) {
      if (i >= line.size()) fail("an unterminated string");
      char c = line[i++];
      if (c == '"') return s;
      if (c != '\\') {
        s += c;
        continue;
      }
      if (i >= line.size()) fail("an unterminated string");
      char e = line[i++];
      switch (e) {
        case '"': case '\\': case '/': s += e; break;
        case 'n': s += '\n'; break;
        case 't': s += '\t'; break;
        case 'r': s += '\r'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'u': {
          // i already stands on the first hex digit, so all four must lie within the line before
          // the loop reads them unchecked.
          if (i + 4 > line.size()) fail("a short \\u escape");
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            char h = line[i++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
            else fail("a bad \\u escape");
          }
          // The code point is written out in UTF-8 form; four hex digits reach at most 0xFFFF, so
          // one escape gives one to three bytes. For 00e9, cp is 0xE9: the top bits give 0xC0 | 3
          // = 0xC3 and the low six give 0x80 | 0x29 = 0xA9.
          if (cp < 0x80) s += static_cast<char>(cp);
          else if (cp < 0x800) s += static_cast<char>(0xC0 | (cp >> 6)), s += static_cast<char>(0x80 | (cp & 0x3F));
          else s += static_cast<char>(0xE0 | (cp >> 12)), s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
               s += static_cast<char>(0x80 | (cp & 0x3F));
          break;
        }
        default: fail("a bad escape");
      }
    }
  };
  ws();
  if (i >= line.size() || line[i] != '{') fail("an object expected");
  ++i;
  ws();
  // The empty object is handled apart because the loop below demands a key on each turn. For the
  // same reason a comma right before the closing brace is an error.
  if (i < line.size() && line[i] == '}') {
    ++i;
  } else {
    while (true) {
      ws();
      std::string key = str();
      // Keys are compared after unescaping, so two spellings of one name still clash. Uniqueness
      // lets precise_value stop at the first match.
      if (!seen.insert(key).second) fail("a second value of \"" + key + "\"");
      ws();
      if (i >= line.size() || line[i] != ':') fail("':' expected");
      ++i;
      ws();
      if (i >= line.size()) fail("a value expected");
      // A quoted "null" or "12" stays text here; only the bare word null becomes an empty
      // optional.
      if (line[i] == '"') {
        out.emplace_back(key, str());
      } else {
        // A bare value runs to the next comma, brace or white space. Nested values fail the tests
        // below: [1,2] yields the token "[1", which is neither a word nor a number. A missing
        // value yields an empty token, which is_number refuses.
        size_t b = i;
        while (i < line.size() && line[i] != ',' && line[i] != '}' && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        std::string v = line.substr(b, i - b);
        if (v == "null") out.emplace_back(key, std::nullopt);
        else if (v == "true" || v == "false" || is_number(v)) out.emplace_back(key, v);
        else fail("a value that is not a string, a number, true, false or null");
      }
      ws();
      if (i < line.size() && line[i] == ',') {
        ++i;
        continue;
      }
      if (i < line.size() && line[i] == '}') {
        ++i;
        break;
      }
      fail("',' or '}' expected");
    }
  }
  ws();
  if (i != line.size()) fail("text after the object");
  return out;
}

std::string precise_value(const PreciseRow& row, const std::string& key) {
  for (const auto& [k, v] : row)
    if (k == key) return v ? *v : std::string();
  return "";
}

std::map<long, PreciseRow> read_precise_rows(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw PreciseRowError(path + ": cannot open");
  std::map<long, PreciseRow> rows;
  std::string line;
  long n = 0;
  while (std::getline(in, line)) {
    ++n;
    // n has already counted this line, so blank lines do not shift the line numbers in messages. A
    // lone carriage return also counts as blank.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string where = path + ": line " + std::to_string(n);
    PreciseRow row = parse_precise_row(line, where);
    std::string ev = precise_value(row, "event");
    char* end = nullptr;
    // strtol stops at the first character it cannot use, and the test below wants it to stop at
    // the very end: "12" passes, "12.0" stops at the dot and is refused. The empty case is tested
    // first because end is then still null.
    long e = ev.empty() ? 0 : std::strtol(ev.c_str(), &end, 10);
    if (ev.empty() || end != ev.c_str() + ev.size() || e < 1)
      throw PreciseRowError(where + ": \"event\" is not a whole number from 1 on");
    // When two lines carry the same event number, the later one replaces the earlier.
    rows[e] = std::move(row);
  }
  return rows;
}

// The star is checked as well as the number, since a number alone could match a row made for
// another list. The pointer leads into rows, so it is good only while that map and its entry
// exist.
const PreciseRow* precise_row_for(const std::map<long, PreciseRow>& rows, long event, const std::string& star) {
  auto it = rows.find(event);
  if (it == rows.end() || trimmed(precise_value(it->second, "star")) != trimmed(star)) return nullptr;
  return &it->second;
}

std::string precise_beside(const std::string& file) {
  size_t slash = file.find_last_of('/');
  // The slash is kept with the folder: "runs/a/events.tem" gives "runs/a/precise.jsonl", and a
  // bare file name gives "precise.jsonl" in the current directory.
  std::string path = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + "precise.jsonl";
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : "";
}
