// Progress of a long run on the error stream, for an operator at a terminal. The program's own
// terminal lines and the report are never touched: nothing is written unless a stream is given.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>

class Progress {
 public:
  // stream: where to write (the error stream when it is a terminal), or nullptr for silence.
  //   windows: windows the ephemeris holds
  explicit Progress(std::FILE* stream, int32_t windows);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // The error stream when it is a terminal, else nullptr.
  static std::FILE* terminal_stderr();

  // After each completed window: windows done, events so far, catalog records read so far.
  void window_done(int32_t done, int32_t events, int64_t records_read);
  // Ends the progress line (also on an early end of the run, so messages start on a line of their own).
  void finish();

 private:
  std::FILE* stream_;
  int32_t windows_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};
