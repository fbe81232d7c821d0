#pragma once
// The command line's refusals. runProgram turns each into its console output and exit status 1:
// a Refusal prints its one-line message (with a line feed, also in quiet mode), a
// UsageRefusal the usage text.

#include <stdexcept>
#include <string>

namespace tavik {

class Refusal : public std::runtime_error {
 public:
  explicit Refusal(const std::string& message) : std::runtime_error(message) {}
  Refusal(const std::string& message, const std::string& argument)
      : std::runtime_error(message + argument) {}
};

class UsageRefusal {};

}  // namespace tavik
