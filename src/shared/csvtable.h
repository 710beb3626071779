// Reading of CSV tables with a header line naming the columns (as the Gaia archive writes them):
// columns in any order, fields optionally in double quotes, lines starting with '#' and blank lines
// skipped.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Splits one CSV line into fields; a quoted field may hold commas and doubled quotes.
std::vector<std::string> split_csv(const std::string& line);

class CsvTable {
 public:
  // Opens path and reads its header line; a missing file or header is a file error (RunEnd).
  explicit CsvTable(const std::string& path);
  ~CsvTable();
  CsvTable(const CsvTable&) = delete;
  CsvTable& operator=(const CsvTable&) = delete;

  // Index of a column by name, or -1 when the table has no such column.
  int column(const std::string& name) const;
  // Reads the next data row; false at the end of the file. line() is its line number (from 1).
  bool next(std::vector<std::string>& fields);
  long line() const { return line_; }
  const std::string& path() const { return path_; }
  size_t columns() const { return names_.size(); }

 private:
  bool read_line(std::string& s);
  std::FILE* file_ = nullptr;
  std::string path_;
  std::vector<std::string> names_;
  long line_ = 0;
};

// A field that stands for a missing value: empty, or "null", "NULL", "nan", "NaN" (blanks ignored).
bool missing_field(const std::string& field);
