// Reading of CSV tables with a header line.
#include "shared/csvtable.h"

#include <cerrno>
#include <cstring>

#include <zlib.h>

#include "shared/failure.h"

// One pass with a single flag: a comma ends a field only outside quotes, and a doubled quote
// inside them adds one quote. The line a,"b,""c""", gives three fields: a, then b,"c" and an empty
// one.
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
  // The last field has no comma after it; an empty line therefore gives one empty field, not none.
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

TextLines::TextLines(const std::string& path) : path_(path), buf_(text_buffer_size) {
  // gzopen can fail for lack of memory without setting errno, so a value still 0 afterwards is
  // reported as ENOMEM.
  errno = 0;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) file_error(path, std::string("cannot open: ") + std::strerror(errno ? errno : ENOMEM));
  gzbuffer(f, text_buffer_size);
  gz_ = f;
}

TextLines::~TextLines() {
  if (gz_) gzclose_r(static_cast<gzFile>(gz_));
}

bool TextLines::fill() {
  if (eof_) return false;
  gzFile f = static_cast<gzFile>(gz_);
  int n = gzread(f, buf_.data(), static_cast<unsigned>(buf_.size()));
  int err = 0;
  const char* msg = gzerror(f, &err);
  // Z_BUF_ERROR is let through here because a cut-off file may still have delivered bytes; it is
  // refused once a read returns nothing.
  if (n < 0 || (err != Z_OK && err != Z_BUF_ERROR))
    file_error(path_, std::string("read error: ") + (err == Z_ERRNO ? std::strerror(errno) : msg));
  if (n == 0) {
    if (err == Z_BUF_ERROR) file_error(path_, "the compressed data ends early (a truncated .gz file)");
    eof_ = true;
    return false;
  }
  pos_ = 0;
  end_ = static_cast<size_t>(n);
  return true;
}

// A line may span several buffers, so s grows until a line end turns up. The flag any tells an
// empty line from the end of the file, and a last line without a line end still counts.
bool TextLines::next(std::string& s) {
  s.clear();
  bool any = false;
  for (;;) {
    if (pos_ == end_ && !fill()) break;
    any = true;
    const char* b = buf_.data() + pos_;
    size_t avail = end_ - pos_, k = 0;
    while (k < avail && b[k] != '\n' && b[k] != '\r') ++k;
    if (s.size() + k > max_text_line)
      file_error(path_ + ":" + std::to_string(line_ + 1),
                 "a line longer than " + std::to_string(max_text_line) + " bytes (not a text file?)");
    s.append(b, k);
    pos_ += k;
    if (k == avail) continue;
    char end = buf_[pos_++];
    if (end == '\r') {  // CR LF is one line end
      // The CR may be the last byte in the buffer, so more is read before looking for its LF;
      // otherwise that LF would count as an extra blank line.
      if (pos_ == end_) fill();
      if (pos_ < end_ && buf_[pos_] == '\n') ++pos_;
    }
    break;
  }
  if (!any) return false;
  ++line_;
  if (line_ == 1 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
  if (s.find('\0') != std::string::npos)
    file_error(path_ + ":" + std::to_string(line_), "a NUL byte in the line (not a text file?)");
  return true;
}

// Stops right after the header, so next() starts at the first data row. Names are trimmed; the
// fields of data rows are not.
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

// The match is exact, including case; of two columns with the same name the first wins.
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
