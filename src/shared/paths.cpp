/*
 * Joins a relative name to the data root, which an environment variable may replace, after
 * trimming its trailing slashes.
 */
#include "shared/paths.h"

#include <cstdlib>

std::string data_path(std::string_view rest) {
  std::string root = "/kestu/data";
  if (const char* env = std::getenv("KESTU_DATA")) {
    root = env;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
  }
  std::string path = root;
  path += '/';
  path += rest;
  return path;
}
