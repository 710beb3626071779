// Command-line plumbing shared by the data tools: the error a tool stops with, the wrapper that
// turns every failure into a message on the error stream and a non-zero exit status, and a small
// reader of options.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// A failure of a tool: the message names the file and, where it applies, the line or record.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& what) : std::runtime_error(what) {}
};

// Runs body with the arguments after the program name. Returns body's exit status; a ToolError,
// a file error of the program's libraries or any other exception is written as
// "<prog>: <message>" on the error stream and gives exit status 1.
int run_tool(const char* prog, int argc, char** argv, const std::function<int(std::vector<std::string>&)>& body);

// Reader of a tool's arguments: options ("--name value", "--name=value", flags) and operands.
class ArgReader {
 public:
  explicit ArgReader(std::vector<std::string> args) : args_(std::move(args)) {}
  // True while arguments remain.
  bool more() const { return pos_ < args_.size(); }
  // The next argument, consumed.
  std::string next();
  // True when the next argument is the option name (or name=value); consumes the name.
  bool option(const std::string& name);
  // The value of the option just matched (the part after '=' or the next argument); a missing
  // value is a ToolError naming the option.
  std::string value();
  // The value as a number; anything else is a ToolError naming the option.
  double number();
  long integer();

 private:
  std::vector<std::string> args_;
  size_t pos_ = 0;
  std::string pending_;   // value given as --name=value
  bool has_pending_ = false;
  std::string current_;   // name of the option just matched
};

// Strict number parsing: the whole text (blanks around it allowed) must be a finite number.
bool parse_number(const std::string& text, double& value);
bool parse_integer(const std::string& text, long& value);
