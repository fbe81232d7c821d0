#pragma once
// The ways a run can end early. The library throws them; the program entry turns each into
// its one console message and exit status 1. Open files are closed by their destructors with
// what was written to them, so nothing is lost and nothing is deleted.

#include <stdexcept>
#include <string>

namespace tavik {

// A refusal or error with a one-line message (printed with a line feed, also in quiet mode).
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
  Failure(const std::string& message, const std::string& argument)
      : std::runtime_error(message + argument) {}
};

// The command line could not be understood: the usage text is printed.
class UsageFailure : public std::runtime_error {
 public:
  UsageFailure() : std::runtime_error("usage") {}
};

inline constexpr const char* kCorruptMessage = "Input data corrupt";

// Compressed data that cannot be decoded.
[[noreturn, gnu::noinline, gnu::cold]] inline void failCorrupt() { throw Failure(kCorruptMessage); }

}  // namespace tavik
