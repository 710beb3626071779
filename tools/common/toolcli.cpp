// Command-line plumbing shared by the data tools.
#include "common/toolcli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "shared/failure.h"

int run_tool(const char* prog, int argc, char** argv, const std::function<int(std::vector<std::string>&)>& body) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return body(args);
  } catch (const RunEnd& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", prog, e.what());
    return e.status() == 0 ? 1 : e.status();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", prog, e.what());
    return 1;
  }
}

std::string ArgReader::next() {
  if (pos_ >= args_.size()) throw ToolError("missing argument");
  return args_[pos_++];
}

bool ArgReader::option(const std::string& name) {
  if (pos_ >= args_.size()) return false;
  const std::string& a = args_[pos_];
  if (a == name) {
    ++pos_;
    has_pending_ = false;
    current_ = name;
    return true;
  }
  if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
    ++pos_;
    pending_ = a.substr(name.size() + 1);
    has_pending_ = true;
    current_ = name;
    return true;
  }
  return false;
}

std::string ArgReader::value() {
  if (has_pending_) {
    has_pending_ = false;
    return pending_;
  }
  if (pos_ >= args_.size()) throw ToolError("option " + current_ + " needs a value");
  return args_[pos_++];
}

double ArgReader::number() {
  std::string name = current_;
  std::string v = value();
  double x;
  if (!parse_number(v, x)) throw ToolError("option " + name + ": \"" + v + "\" is not a number");
  return x;
}

long ArgReader::integer() {
  std::string name = current_;
  std::string v = value();
  long x;
  if (!parse_integer(v, x)) throw ToolError("option " + name + ": \"" + v + "\" is not a whole number");
  return x;
}

namespace {
bool blank_rest(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  return *p == '\0';
}
}  // namespace

bool parse_number(const std::string& text, double& value) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  if (*s == '\0') return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  if (end == s || !blank_rest(end) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool parse_integer(const std::string& text, long& value) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  if (*s == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (end == s || !blank_rest(end) || errno == ERANGE) return false;
  value = v;
  return true;
}
