/*
 * Splits a text file into value strings and converts them on request. Each read() takes whole
 * lines through next_line() until it has n values and drops the rest of the last line. The
 * conversions take the line number in their messages from the last line read, so values should be
 * converted before the next read().
 */
#include "shared/freefmt.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shared/failure.h"

FreeFormatReader::FreeFormatReader(std::string path) : path_(std::move(path)) {
  file_ = std::fopen(path_.c_str(), "r");
  if (!file_) file_error(path_, std::string("cannot open: ") + std::strerror(errno));
}

FreeFormatReader::~FreeFormatReader() {
  if (file_) std::fclose(file_);
}

bool FreeFormatReader::next_line(std::string& text) {
  text.clear();
  int ch;
  bool any = false;
  while ((ch = std::getc(file_)) != EOF) {
    any = true;
    if (ch == '\n') break;
    text += static_cast<char>(ch);
  }
  if (!any) return false;
  ++line_;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return true;
}

std::vector<std::string> FreeFormatReader::read(int n) {
  std::vector<std::string> values;
  std::string text;
  while (static_cast<int>(values.size()) < n) {
    if (!next_line(text)) {
      file_error(path_, "end of file after line " + std::to_string(line_) + ", expected " +
                            std::to_string(n) + " values, found " + std::to_string(values.size()));
    }
    size_t i = 0;
    // A value ends at a blank, a comma or a slash; a comma after a value is its separator.
    while (i < text.size() && static_cast<int>(values.size()) < n) {
      char ch = text[i];
      if (ch == ' ' || ch == '\t') { ++i; continue; }
      // The values found so far are returned, so callers must check the count: "1 2 / 3" read for
      // three values gives two.
      if (ch == '/') return values;
      if (ch == ',') { ++i; continue; }
      size_t j = i;
      if (ch == '\'' || ch == '"') {
        size_t close = text.find(ch, i + 1);
        // An unclosed quote runs to the end of the line.
        if (close == std::string::npos) close = text.size();
        values.push_back(text.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
      while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != ',' && text[j] != '/') ++j;
      values.push_back(text.substr(i, j - i));
      i = j;
    }
  }
  return values;
}

int32_t FreeFormatReader::to_int(const std::string& value) const {
  const char* s = value.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
  // number.
  errno = 0;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
    file_error(path_, "line " + std::to_string(line_) + ": '" + value + "' is not an integer");
  }
  return static_cast<int32_t>(v);
}

double FreeFormatReader::to_real(const std::string& value) const {
  std::string norm = value;
  // strtod knows no D exponent: "1.5D3" becomes "1.5e3", which is 1500.
  for (char& ch : norm) if (ch == 'd' || ch == 'D') ch = 'e';
  const char* s = norm.c_str();
  char* end = nullptr;
  double v = std::strtod(s, &end);
  // strtod would also take hexadecimal, such as "0x10" as 16.
  bool hexish = norm.find_first_of("xXpP") != std::string::npos;
  if (end == s || *end != '\0' || hexish || std::isnan(v) || std::isinf(v)) {
    file_error(path_, "line " + std::to_string(line_) + ": '" + value + "' is not a number");
  }
  return v;
}
