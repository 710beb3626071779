// The ways a run ends early, and the exit statuses they give.
//
// A routine that must end the run throws RunEnd; main() catches it, writes its message where it
// belongs and exits with its status. Unwinding closes and flushes every output file and removes
// the temporary files (they are unlinked when created, so none can remain).
#pragma once
#include <stdexcept>
#include <string>

enum ExitStatus : int {
  kExitOk = 0,             // normal end
  kExitFileError = 1,      // a file could not be created, opened, read or written, or held bad data
  kExitInputError = 2,     // an answer of the operator that is not a number, or no answer
  kExitNoEphemeris = 3,    // "Data file ephem.tem not found"
  kExitStop = 4,           // "STOP ..." on the error stream (minmax, HIP2 zones, ET minus UT table)
  kExitEphemerisError = 5, // planetary ephemeris: out of range, record error, missing nutations
  kExitFieldTooSmall = 6,  // "ERROR -- OUT field too small"
};

class RunEnd : public std::runtime_error {
 public:
  enum class Channel {
    StopLine,    // "STOP " + message on the error stream
    StdoutLine,  // message as one line on standard output
    Diagnostic,  // message on the error stream, prefixed by the program name
  };
  RunEnd(Channel channel, std::string message, int status)
      : std::runtime_error(message), channel_(channel), status_(status) {}
  Channel channel() const { return channel_; }
  int status() const { return status_; }
  // Writes the message to its stream (flushing standard output first).
  void report(const char* program) const;

 private:
  Channel channel_;
  int status_;
};

// "STOP <message>" on the error stream.
[[noreturn]] void stop_run(const std::string& message, int status = kExitStop);
// One line on standard output, then the end of the run. Free-format lines carry their leading
// blank in `line`.
[[noreturn]] void stop_after_line(const std::string& line, int status);
// A file operation failed or a file holds bad data: "<file>: <what>".
[[noreturn]] void file_error(const std::string& file, const std::string& what);
// An answer of the operator was not a number, or input ended.
[[noreturn]] void input_error(const std::string& what);
