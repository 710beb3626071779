// An output file written under a temporary name beside its final name and renamed when complete,
// so that no half-written file ever stands under the final name.
#pragma once
#include <string>

class PendingFile {
 public:
  // Creates "<final>.tmpNNNN" (NNNN the process id) for writing, truncated.
  explicit PendingFile(std::string final_path);
  ~PendingFile();  // removes the temporary file unless committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  PendingFile(PendingFile&& other) noexcept;

  const std::string& temp_path() const { return temp_; }
  const std::string& final_path() const { return final_; }
  // Appends bytes; a failed write is a ToolError naming the file.
  void write(const void* data, size_t n);
  // Flushes, closes and renames to the final name.
  void commit();
  // Flushes and closes without renaming (for files written by other modules through temp_path()).
  void close();

 private:
  std::string final_, temp_;
  int fd_ = -1;
  bool committed_ = false;
};
