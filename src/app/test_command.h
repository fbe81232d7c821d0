#pragma once
// The test command, "t": decodes each compressed file in memory and checks its CRC, writing
// nothing.

#include <cstdint>
#include <span>
#include <string>

#include "app/console.h"

namespace tavik {

// Tests the named files in turn, each with its name line and report (or, with -SI, silently),
// and names every file that fails: one that cannot be opened, cannot be decoded or fails its
// CRC. "-" is standard input. Block containers are decoded on `threads` threads, or fewer to fit
// `memoryLimit` (0: none), which refuses a file that does not fit with one. Returns the exit
// status: 0 when every file restored with a matching CRC, else 1.
int runTest(std::span<const std::string> names, int threads, uint64_t memoryLimit,
            Console& console);

}  // namespace tavik
