// Command-line plumbing shared by the data tools: one option layer (CLI11) that gives every tool
// the same -h/--help, --version, -o/--out, exit statuses and words; the error a tool stops with;
// and strict number parsing.
//
// A tool's main is:
//
//   int main(int argc, char** argv) {
//     ToolCli cli("mytool", "One line saying what it does.", kNotes);
//     std::string out = "x.dat";
//     double step = 1.0;
//     std::vector<std::string> inputs;
//     cli.out(out, "file to write");                       // -o, --out
//     cli.number("--step", step, "days between points");    // strict, finite
//     cli.app().add_option("FILE", inputs, "input files")->required();
//     return cli.run(argc, argv, [&] { ...; return 0; });
//   }
//
// Exit statuses: 0 success (and --help, --version); 2 a usage error (an unknown option, a missing
// or malformed value, or a UsageError thrown by the body), written as "<tool>: <message>" with the
// usage line; 1 a run-time failure (ToolError, a file error of the libraries, any exception),
// written as "<tool>: <message>" naming the file; a RunEnd of the libraries keeps its own status.
#pragma once
#include <CLI/CLI.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// A failure of a tool: the message names the file and, where it applies, the line or record.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& what) : std::runtime_error(what) {}
};

// A command line that parses but asks for something that cannot be done (a value out of range,
// a missing operand): exit status 2 with the usage line.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

// The version of the build (git describe at configure time, else the project's version).
const char* tool_version();

class ToolCli {
 public:
  // notes: text printed after the options in --help (formats, exit statuses, examples).
  ToolCli(std::string name, const std::string& summary, const std::string& notes = "");

  CLI::App& app() { return app_; }
  const std::string& name() const { return name_; }

  // -o, --out: the output file (or folder, as `what` says).
  CLI::Option* out(std::string& target, const std::string& what);
  // An option whose value must be a finite number / a whole number (anything else: exit 2).
  CLI::Option* number(const std::string& names, double& target, const std::string& what);
  CLI::Option* integer(const std::string& names, long& target, const std::string& what);

  // Parses the command line and runs body; returns the exit status (see above).
  int run(int argc, char** argv, const std::function<int()>& body);

  // The usage line ("Usage: NAME [OPTIONS] ...").
  std::string usage() const;

 private:
  std::string name_;
  CLI::App app_;
};

// Runs body with the arguments after the program name. Returns body's exit status; a ToolError,
// a file error of the program's libraries or any other exception is written as
// "<prog>: <message>" on the error stream and gives exit status 1. (Older calling style; new
// tools use ToolCli.)
int run_tool(const char* prog, int argc, char** argv, const std::function<int(std::vector<std::string>&)>& body);

// Reader of a tool's arguments: options ("--name value", "--name=value", flags) and operands.
// (Older calling style; new tools use ToolCli.)
class ArgReader {
 public:
  explicit ArgReader(std::vector<std::string> args) : args_(std::move(args)) {}
  bool more() const { return pos_ < args_.size(); }
  std::string next();
  bool option(const std::string& name);
  std::string value();
  double number();
  long integer();

 private:
  std::vector<std::string> args_;
  size_t pos_ = 0;
  std::string pending_;
  bool has_pending_ = false;
  std::string current_;
};

// The events named on a command line (EVENT operands: numbers in events.tem, from 1). A word that
// is not a whole number of at least 1 is a UsageError ("WORD is neither an option nor an event
// number").
std::vector<long> event_numbers(const std::vector<std::string>& words);

// "1 star", "2 stars": a count with its noun in the number it takes.
std::string count_of(long long n, const char* one, const char* many);

// Strict number parsing: the whole text (blanks around it allowed) must be a finite number.
bool parse_number(const std::string& text, double& value);
bool parse_integer(const std::string& text, long& value);
