// Free-format reading of text files (the time-scale tables, the Gaia zone indexes).
//
// Each read starts on a new line; values are separated by blanks or commas; a line with fewer
// values than the read asks for continues on the next line, and values beyond those asked for are
// ignored; blank lines are passed over while a value is sought; a slash ends the values of a read.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class FreeFormatReader {
 public:
  // Opens an existing file; a missing file is a file error naming it.
  explicit FreeFormatReader(std::string path);
  ~FreeFormatReader();
  FreeFormatReader(const FreeFormatReader&) = delete;
  FreeFormatReader& operator=(const FreeFormatReader&) = delete;

  // One read of up to n values. Returns fewer only when a slash ended the read. The end of the
  // file before n values (and no slash) is a file error naming the file and line.
  std::vector<std::string> read(int n);

  // Conversions of one value; a value that is not a number is a file error naming file and line.
  int32_t to_int(const std::string& value) const;
  double to_real(const std::string& value) const;

  const std::string& path() const { return path_; }
  int line() const { return line_; }  // number of the last line read, from 1

 private:
  bool next_line(std::string& text);
  std::string path_;
  std::FILE* file_ = nullptr;
  int line_ = 0;
};
