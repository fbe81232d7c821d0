#pragma once
// The program's limit on the memory that decoding a file may take (container/limits.h decides
// what a file needs and how many threads fit).

#include <cstdint>
#include <string>

#include "common/error.h"

namespace tavik {

// A quarter of the physical memory, so that a hostile file that declares the largest blocks
// and models cannot take the machine, while the files the program writes decode with room to
// spare. 0 (no limit) when the system does not say how much memory it has.
uint64_t defaultMemoryLimit();

// The message of a file refused for the limit (Status::kMemoryLimit), for example
// "Not enough memory allowed: this file needs 312 MB to decode (limit 256 MB; -Ln sets
// it)", in MB of
// 2^20 bytes: the need rounded up and the limit down, so that the need always shows above it.
std::string memoryLimitMessage(uint64_t neededBytes, uint64_t limitBytes);

// The message of a run that the library ended early (report.h's runFailureMessage), with a
// refusal for the memory limit `limitBytes` told in figures.
std::string failureMessage(const Error& error, uint64_t limitBytes, const std::string& inputName,
                           const std::string& outputName);

}  // namespace tavik
