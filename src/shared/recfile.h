// Binary files of the program, in host byte order.
//
// DirectFile: fixed-length records numbered from 1; record n starts at byte (n - 1) * length; no
// markers, no header. SequentialFile: each record framed by its data length as a 4-byte signed
// integer before and after the data. Errors name the file and the record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

class DirectFile {
 public:
  enum class Mode {
    Read,       // an existing file, read only
    ReadWrite,  // an existing file, or a new one, read and write; content kept
  };
  DirectFile() = default;
  DirectFile(const std::string& path, size_t reclen, Mode mode);
  ~DirectFile();
  DirectFile(DirectFile&& other) noexcept;
  DirectFile& operator=(DirectFile&& other) noexcept;
  DirectFile(const DirectFile&) = delete;
  DirectFile& operator=(const DirectFile&) = delete;

  // A temporary file in the system's temporary directory ($TMPDIR, else /tmp), created
  // exclusively on a unique name built on `stem` and removed from the directory at once: it lives
  // only as long as this object, and nothing of it is left whatever way the run ends.
  static DirectFile temporary(const std::string& stem, size_t reclen);

  bool is_open() const { return fd_ >= 0; }
  // Reads record n (from 1) into buf; a missing or short record is a file error.
  void read(int64_t n, void* buf) const;
  // Reads record n when it exists whole; false otherwise.
  bool try_read(int64_t n, void* buf) const;
  void write(int64_t n, const void* buf);
  // Number of whole records in the file.
  int64_t records() const;
  // Reads the whole file into memory at once: the reads that follow (and records()) take the
  // records from there, without a system call each. For a small file that does not change while
  // it is open; a file that cannot be read is a file error naming it.
  void hold();
  // Keeps the writes that follow in memory, to go to the file together at flush() (or close()):
  // for a file written record by record and not read meanwhile. A write error at flush is a file
  // error naming the file and the first record of the stretch.
  void gather();
  void flush();
  size_t reclen() const { return reclen_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // Writes what was gathered, then closes the file.
  void close();

 private:
  // Closes the file, forgetting what was gathered and not written (a file given up).
  void drop() noexcept;
  int fd_ = -1;
  size_t reclen_ = 0;
  std::string path_;
  bool held_ = false;
  std::string image_;  // the file's bytes, when held
  bool gathering_ = false;
  std::vector<std::pair<int64_t, std::string>> pending_;  // gathered writes: offset, bytes
};

// An output that takes its name only when it is complete: written to a file without a name (or
// under a temporary name) in the folder of its target, it replaces the target at publish(). A run
// that fails or is killed before then leaves the target as it was and nothing else behind.
class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  // Opens the pending file for path. A directory or an unwritable file at path, or a folder that
  // takes no new file, is a file error naming path.
  void open(const std::string& path);
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  int fd() const { return fd_; }
  // Gives the written file the target's name, replacing the target. The caller has flushed it.
  void publish();
  // Closes and forgets the written file (the target stays as it was).
  void discard();

 private:
  int fd_ = -1;
  std::string path_;
  std::string named_;  // the temporary name when the system gives no unnamed files
};

class SequentialFile {
 public:
  enum class Mode {
    Truncate,   // written from its start; created if absent
    Append,     // appended to; created if absent
    Replace,    // written whole under no name; replaces the file at commit()
    AppendWhole // written aside; appended whole at commit(), after the check of the file's last record
  };
  SequentialFile() = default;
  // record_length: for AppendWhole, the data length of every record of the file. The file is then
  // checked at once: a directory, a file that cannot be written, or a last whole record whose
  // markers are not those of such a record is a file error (the file is damaged or of another
  // kind); a torn last record (a length that is not a whole number of records) is cut off at
  // commit().
  SequentialFile(const std::string& path, Mode mode, int32_t record_length = 0);
  ~SequentialFile();
  SequentialFile(const SequentialFile&) = delete;
  SequentialFile& operator=(const SequentialFile&) = delete;

  // Writes one record: length marker, data, length marker.
  void write(const void* data, int32_t length);
  void flush();
  void close();
  // AppendWhole: the step of commit() that can fail for want of room: the file is opened, its torn
  // last record cut off, and the space of the records written claimed (a full disk or the
  // file-size limit is a file error here, and nothing is appended). Returns the number of bytes
  // cut off (0 when none). Other modes: nothing.
  int64_t prepare();
  // Replace and AppendWhole: the records written reach the file (Truncate and Append: close()).
  // Returns the number of bytes of a torn last record cut off before appending (0 when none, or
  // when prepare() did it).
  int64_t commit();
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  Mode mode_ = Mode::Truncate;
  int32_t record_length_ = 0;
  int64_t whole_ = 0;  // AppendWhole: bytes of whole records in the file when opened
  int64_t size_ = 0;   // AppendWhole: the file's size when opened
  int64_t adding_ = 0; // AppendWhole: bytes to append, from prepare()
  bool prepared_ = false;
  int out_ = -1;       // AppendWhole: the file, open from prepare() to commit()
  PendingOutput pending_;
};

// Reads the records of a sequential file one by one. A bad marker or a truncated record is a
// file error naming the byte offset.
class SequentialReader {
 public:
  explicit SequentialReader(const std::string& path);
  ~SequentialReader();
  SequentialReader(const SequentialReader&) = delete;
  SequentialReader& operator=(const SequentialReader&) = delete;
  // Reads the next record into data; false at a clean end of file.
  bool next(std::string& data);
  int64_t offset() const { return offset_; }  // byte offset of the next record

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  int64_t offset_ = 0;
  int64_t size_ = -1;  // the file's size when it is a regular file, else -1
};

// A text file written line by line. Opening creates it but keeps its old content; the first
// write replaces that content, so a run that writes nothing leaves the file as it was. With
// replace set the lines go to a pending file that replaces the old content only at commit().
class TextFile {
 public:
  TextFile() = default;
  explicit TextFile(const std::string& path, bool replace = false);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  // Writes text followed by a line feed.
  void line(const std::string& text);
  void flush();
  void close();
  // With replace: the lines written take the file's place.
  void commit();
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool written_ = false;
  bool replace_ = false;
  PendingOutput pending_;
};

// Field access in a record buffer, host byte order.
template <typename T>
inline T get_field(const void* record, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof v);
  return v;
}
template <typename T>
inline void put_field(void* record, size_t offset, const T& v) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &v, sizeof v);
}
inline void put_chars(void* record, size_t offset, const char* text, size_t width) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, text, width);
}
