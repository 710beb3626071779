// Output files, one rule for every writer: a file is written under a fresh temporary name beside
// the file it replaces and renamed over it when complete, so that no half-written file ever stands
// under its name. What already stands at the name decides how:
//   - nothing, or a regular file: replaced as above;
//   - a symbolic link: its final target is replaced (the temporary file beside the target), the
//     link is kept;
//   - a FIFO or a character device (a pipe, /dev/null, a terminal), or "-" for standard output:
//     written through, never replaced;
//   - anything else (a folder, a socket, a block device, a loop of links): refused.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// A file could not be planned, created, written or renamed; the message names it.
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& what) : std::runtime_error(what) {}
};

struct OutputPlan {
  bool through = false;  // written in place (FIFO, character device, standard output)
  bool stdout_ = false;  // the name was "-"
  std::string target;    // the file that is replaced or written through ("/dev/stdout" for "-")
};

// What writing to `path` does (see above); an OutputError for an output that cannot be written.
OutputPlan plan_output(const std::string& path);

// Refuses, before anything is written, two names of one output (the same file, through links or
// other spellings of its path, or "-" twice): an OutputError naming both. Character devices such as
// /dev/null may be named more than once.
void check_distinct_outputs(const std::vector<std::string>& paths);

class OutputFile {
 public:
  // Creates "<target>.tmp<pid>-<n>" (a fresh name, created exclusively) for writing, or opens a
  // FIFO, device or standard output for writing through.
  explicit OutputFile(std::string final_path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept;

  // Where the bytes go until commit: the temporary file, or the FIFO or device itself (for writers
  // that take a path).
  const std::string& temp_path() const { return temp_; }
  const std::string& final_path() const { return final_; }
  bool through() const { return through_; }
  // Appends bytes; a failed write is an OutputError naming the file.
  void write(const void* data, size_t n);
  // Flushes, closes and renames to the final name (a written-through output is only closed).
  void commit();
  // Flushes and closes without renaming (for files written by other modules through temp_path()).
  void close();

 private:
  std::string final_, target_, temp_;
  int fd_ = -1;
  bool through_ = false;
  bool committed_ = false;
};
