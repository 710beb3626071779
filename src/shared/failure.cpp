/*
 * Ends a run early by throwing RunEnd: the helpers choose channel and status, and report() later
 * picks the stream from the channel but leaves exiting to its caller.
 */
#include "shared/failure.h"

#include <cstdio>

void RunEnd::report(const char* program) const {
  // Buffered output goes first, so it stays ahead of a message on the unbuffered error stream.
  std::fflush(stdout);
  switch (channel_) {
    case Channel::StopLine:
      std::fprintf(stderr, "STOP %s\n", what());
      break;
    case Channel::StdoutLine:
      std::fprintf(stdout, "%s\n", what());
      std::fflush(stdout);
      break;
    case Channel::Diagnostic:
      std::fprintf(stderr, "%s: %s\n", program, what());
      break;
  }
}

void stop_run(const std::string& message, int status) {
  throw RunEnd(RunEnd::Channel::StopLine, message, status);
}

void stop_after_line(const std::string& line, int status) {
  throw RunEnd(RunEnd::Channel::StdoutLine, line, status);
}

void file_error(const std::string& file, const std::string& what) {
  throw RunEnd(RunEnd::Channel::Diagnostic, file + ": " + what, kExitFileError);
}

void input_error(const std::string& what) {
  throw RunEnd(RunEnd::Channel::Diagnostic, what, kExitInputError);
}
