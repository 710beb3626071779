// Reading of CSV tables with a header line.
#include "shared/csvtable.h"

#include <cerrno>
#include <cstring>

#include "shared/failure.h"

std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          cur += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.push_back(cur);
      cur.clear();
    } else if (c != '\r' && c != '\n') {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

namespace {
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}
}  // namespace

bool missing_field(const std::string& field) {
  std::string t = trim(field);
  return t.empty() || t == "null" || t == "NULL" || t == "nan" || t == "NaN" || t == "--";
}

CsvTable::CsvTable(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "r");
  if (!file_) file_error(path, std::string("cannot open: ") + std::strerror(errno));
  std::string s;
  while (read_line(s)) {
    std::string t = trim(s);
    if (t.empty() || t[0] == '#') continue;
    for (const std::string& f : split_csv(s)) names_.push_back(trim(f));
    return;
  }
  file_error(path, "no header line naming the columns");
}

CsvTable::~CsvTable() {
  if (file_) std::fclose(file_);
}

bool CsvTable::read_line(std::string& s) {
  s.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(file_)) != EOF) {
    any = true;
    if (c == '\n') break;
    s += static_cast<char>(c);
  }
  if (std::ferror(file_)) file_error(path_, std::string("read error: ") + std::strerror(errno));
  if (!any) return false;
  ++line_;
  return true;
}

int CsvTable::column(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

bool CsvTable::next(std::vector<std::string>& fields) {
  std::string s;
  while (read_line(s)) {
    std::string t = trim(s);
    if (t.empty() || t[0] == '#') continue;
    fields = split_csv(s);
    return true;
  }
  return false;
}
