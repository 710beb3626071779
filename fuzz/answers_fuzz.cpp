// The two answers of the operator on standard input.
#include <cstdio>
#include <string>

#include "harness.h"
#include "shared/answer.h"

KESTU_FUZZ_TARGET(answers) {
  std::string in(reinterpret_cast<const char*>(data), size);
  return fuzz::guarded([&] {
    std::FILE* f = fmemopen(in.empty() ? nullptr : in.data(), in.size(), "r");
    if (!f) return;
    try {
      read_answer(f, "limiting magnitude");
      // Continues on the same stream where the first answer stopped, so one input supplies both.
      read_answer(f, "minimum separation");
    } catch (...) {
      // An exception would skip the fclose below, leaking one stream per such input.
      std::fclose(f);
      throw;
    }
    std::fclose(f);
  });
}
