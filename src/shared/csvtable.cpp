// Reading of CSV tables with a header line.
#include "shared/csvtable.h"

#include <cerrno>
#include <cstring>

#include <zlib.h>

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

TextLines::TextLines(const std::string& path) : path_(path) {
  errno = 0;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) file_error(path, std::string("cannot open: ") + std::strerror(errno ? errno : ENOMEM));
  gzbuffer(f, text_buffer_size);
  gz_ = f;
}

TextLines::~TextLines() {
  if (gz_) gzclose_r(static_cast<gzFile>(gz_));
}

bool TextLines::next(std::string& s) {
  gzFile f = static_cast<gzFile>(gz_);
  s.clear();
  char buf[8192];
  bool any = false;
  while (gzgets(f, buf, sizeof buf)) {
    any = true;
    size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
      s.append(buf, n - 1);
      break;
    }
    s.append(buf, n);
  }
  int err = 0;
  const char* msg = gzerror(f, &err);
  if (err != Z_OK && err != Z_BUF_ERROR) file_error(path_, std::string("read error: ") + (err == Z_ERRNO ? std::strerror(errno) : msg));
  if (!any) {
    if (err == Z_BUF_ERROR) file_error(path_, "the compressed data ends early (a truncated .gz file)");
    return false;
  }
  ++line_;
  return true;
}

CsvTable::CsvTable(const std::string& path) : in_(path), path_(path) {
  std::string s;
  while (in_.next(s)) {
    std::string t = trim(s);
    if (t.empty() || t[0] == '#') continue;
    for (const std::string& f : split_csv(s)) names_.push_back(trim(f));
    return;
  }
  file_error(path, "no header line naming the columns");
}

int CsvTable::column(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

bool CsvTable::next(std::vector<std::string>& fields) {
  std::string s;
  while (in_.next(s)) {
    std::string t = trim(s);
    if (t.empty() || t[0] == '#') continue;
    fields = split_csv(s);
    return true;
  }
  return false;
}
