// Command-line plumbing shared by the data tools.
#include "common/toolcli.h"

#ifndef KESTU_VERSION
// Gives command-line tools their option handling, exit statuses and strict number parsing. With
// ToolCli, options are registered first, then run parses the words and calls the body, turning
// exceptions into a message and a status. With run_tool and ArgReader the body walks the words
// itself: option tests the current word, then value, number or integer takes what belongs to it.
// Both styles convert text through parse_number and parse_integer.
#define KESTU_VERSION "unknown"
#endif

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "shared/failure.h"

const char* tool_version() { return KESTU_VERSION; }

ToolCli::ToolCli(std::string name, const std::string& summary, const std::string& notes)
    : name_(std::move(name)), app_(summary, name_) {
  app_.set_help_flag("-h,--help", "print this help and exit");
  app_.set_version_flag("--version", std::string(name_) + " (kestu_occult) " + tool_version(),
                        "print the version of the build and exit");
  if (!notes.empty()) app_.footer(notes);
  app_.get_formatter()->column_width(26);
  app_.get_formatter()->label("REQUIRED", "required");
}

CLI::Option* ToolCli::out(std::string& target, const std::string& what) {
  return app_.add_option("-o,--out", target, what)->type_name("PATH");
}

CLI::Option* ToolCli::number(const std::string& names, double& target, const std::string& what) {
  // The callback runs during the parse, after this function has returned, so it keeps the address
  // of the caller's variable, which must still exist then. A rejected word leaves that variable at
  // its default.
  double* t = &target;
  CLI::Option* o = app_.add_option_function<std::string>(
      names,
      [t, names](const std::string& s) {
        double v;
        if (!parse_number(s, v)) throw CLI::ValidationError(names, "\"" + s + "\" is not a number");
        *t = v;
      },
      what);
  return o->type_name("NUMBER");
}

CLI::Option* ToolCli::integer(const std::string& names, long& target, const std::string& what) {
  long* t = &target;
  CLI::Option* o = app_.add_option_function<std::string>(
      names,
      [t, names](const std::string& s) {
        long v;
        if (!parse_integer(s, v)) throw CLI::ValidationError(names, "\"" + s + "\" is not a whole number");
        *t = v;
      },
      what);
  return o->type_name("INT");
}

std::string ToolCli::usage() const {
  std::string u = CLI::Formatter().make_usage(&app_, name_);
  while (!u.empty() && u.back() == '\n') u.pop_back();
  return u;
}

int ToolCli::run(int argc, char** argv, const std::function<int()>& body) {
  auto usage_failure = [&](const std::string& what) {
    // Flushing first keeps output already printed ahead of the message when both streams go to the
    // same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n%s\nRun '%s --help' for more.\n", name_.c_str(), what.c_str(), usage().c_str(),
                 name_.c_str());
    return 2;
  };
  try {
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app_.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_failure(e.what());
  }
  try {
    return body();
  } catch (const UsageError& e) {
    // This handler has to stand before the one for std::exception, from which UsageError derives;
    // otherwise the status would be 1 and the usage line would be lost.
    return usage_failure(e.what());
  } catch (const RunEnd& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), e.what());
    // A run that ended by exception must not look successful, so a status of 0 becomes 1.
    return e.status() == 0 ? 1 : e.status();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), e.what());
    return 1;
  }
}

std::vector<long> event_numbers(const std::vector<std::string>& words) {
  std::vector<long> out;
  for (const std::string& w : words) {
    long n;
    // The UsageError becomes exit status 2 when this is called within the body of ToolCli::run;
    // "0", "-3" and "2x" all end here.
    if (!parse_integer(w, n) || n < 1) throw UsageError(w + " is neither an option nor an event number");
    out.push_back(n);
  }
  return out;
}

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

// Consumes the current word only on a match, so a caller can try one name after another at the
// same position.
bool ArgReader::option(const std::string& name) {
  if (pos_ >= args_.size()) return false;
  const std::string& a = args_[pos_];
  if (a == name) {
    ++pos_;
    has_pending_ = false;
    current_ = name;
    return true;
  }
  // The character after the name must be '=': for "--step", the word "--step=2" leaves "2"
  // pending, while "--steps=2" does not match.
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
  // A value given after '=' is handed out once, even when it is empty; otherwise the next word is
  // taken, whatever it starts with.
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
  // Rejects text without a number, trailing characters as in "12x", and "nan", "inf" or an
  // overflow such as "1e999". The caller's value is written only after this test.
  if (end == s || !blank_rest(end) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool parse_integer(const std::string& text, long& value) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  if (*s == '\0') return false;
  char* end = nullptr;
  // strtol does not reset errno on success, so an old ERANGE would otherwise make a good number
  // fail below.
  errno = 0;
  long v = std::strtol(s, &end, 10);
  // On overflow strtol returns the nearest limit of long, which only ERANGE tells from a real
  // value. "1.5" fails because ".5" is left over.
  if (end == s || !blank_rest(end) || errno == ERANGE) return false;
  value = v;
  return true;
}

std::string count_of(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
