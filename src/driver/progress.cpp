/*
 * Keeps one status line rewritten in place by carriage returns; the first update sets shown_, and
 * from then on the stream is owed a newline.
 */
#include "driver/progress.h"

#include <unistd.h>

Progress::Progress(std::FILE* stream, int32_t windows)
    : stream_(stream), windows_(windows), start_(std::chrono::steady_clock::now()) {}

std::FILE* Progress::terminal_stderr() { return ::isatty(2) ? stderr : nullptr; }

void Progress::window_done(int32_t done, int32_t events, int64_t records_read) {
  if (!stream_) return;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fprintf(stream_, "\r[%d/%d windows, %d events, %lld stars read, %.1f s]", done, windows_, events,
               static_cast<long long>(records_read), seconds);
  std::fflush(stream_);
  shown_ = true;
}

void Progress::finish() {
  if (!stream_ || !shown_) return;
  // Cleared before the newline so that the destructor, running after an explicit call, adds no
  // second one.
  shown_ = false;
  std::fputs("\n", stream_);
  std::fflush(stream_);
}
