// The failure of a batch command: the message names the file or option and what is wrong.
#pragma once
#include <stdexcept>
#include <string>

class BatchError : public std::runtime_error {
 public:
  explicit BatchError(const std::string& what) : std::runtime_error(what) {}
};
