// Reading of CSV tables with a header line naming the columns (as the Gaia archive writes them):
// columns in any order, fields optionally in double quotes, lines starting with '#' and blank lines
// skipped. Files compressed with gzip are read as they are (decompressed while reading).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Splits one CSV line into fields; a quoted field may hold commas and doubled quotes.
std::vector<std::string> split_csv(const std::string& line);

// The buffer size of compressed reading. Under the fuzzer a buffer this large costs a map and an
// unmap of memory per input, a hundred times the reading itself; smaller buffers there also cross
// their ends more often.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr unsigned text_buffer_size = 1u << 12;
#else
inline constexpr unsigned text_buffer_size = 1u << 17;
#endif

// The longest line a text reader takes, far above any real record (a Gaia row is under 2 KiB, an
// MPCORB line 202 bytes): a longer line is refused by its number rather than held in memory.
inline constexpr size_t max_text_line = size_t{1} << 20;

// Lines of a text file, plain or gzip-compressed (told apart by its first bytes). A line ends at
// LF, CR or CR LF; a byte order mark at the start of the file is skipped. A line longer than
// max_text_line or holding a NUL byte is refused. Errors are file errors (RunEnd) naming the file
// and, for a bad line, its number.
class TextLines {
 public:
  explicit TextLines(const std::string& path);
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;
  // The next line without its line end; false at the end of the file. line() is its number (from 1).
  bool next(std::string& s);
  long line() const { return line_; }
  const std::string& path() const { return path_; }

 private:
  bool fill();  // reads more bytes into buf_; false at the end of the data
  void* gz_ = nullptr;  // gzFile
  std::string path_;
  long line_ = 0;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

class CsvTable {
 public:
  // Opens path and reads its header line; a missing file or header is a file error (RunEnd).
  explicit CsvTable(const std::string& path);
  CsvTable(const CsvTable&) = delete;
  CsvTable& operator=(const CsvTable&) = delete;

  // Index of a column by name, or -1 when the table has no such column.
  int column(const std::string& name) const;
  // Reads the next data row; false at the end of the file. line() is its line number (from 1).
  bool next(std::vector<std::string>& fields);
  long line() const { return in_.line(); }
  const std::string& path() const { return path_; }
  size_t columns() const { return names_.size(); }

 private:
  TextLines in_;
  std::string path_;
  std::vector<std::string> names_;
};

// A field that stands for a missing value: empty, or "null", "NULL", "nan", "NaN" (blanks ignored).
bool missing_field(const std::string& field);
