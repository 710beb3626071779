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
  size_t reclen() const { return reclen_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
  size_t reclen_ = 0;
  std::string path_;
};

class SequentialFile {
 public:
  enum class Mode {
    Truncate,  // written from its start; created if absent
    Append,    // appended to; created if absent
  };
  SequentialFile() = default;
  SequentialFile(const std::string& path, Mode mode);
  ~SequentialFile();
  SequentialFile(const SequentialFile&) = delete;
  SequentialFile& operator=(const SequentialFile&) = delete;

  // Writes one record: length marker, data, length marker.
  void write(const void* data, int32_t length);
  void flush();
  void close();
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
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
// write replaces that content, so a run that writes nothing leaves the file as it was.
class TextFile {
 public:
  TextFile() = default;
  explicit TextFile(const std::string& path);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  // Writes text followed by a line feed.
  void line(const std::string& text);
  void flush();
  void close();
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool written_ = false;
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
