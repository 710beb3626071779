// Brings in one tool's source with its main() renamed, so a harness can run the tool as the
// command line would, in process. The standard headers come first so that the renaming touches
// the tool alone.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <string>
#include <vector>

// Runs a tool's renamed main with the arguments given.
template <class Main>
int run_tool_main(Main&& m, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return m(static_cast<int>(args.size()), argv.data());
}
