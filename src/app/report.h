#pragma once
// The progress line while coding and the report at the end of a run.

#include <chrono>
#include <cstdint>

#include "app/console.h"

namespace tavik {

inline constexpr int32_t kProgressPeriod = 16384;

// Elapsed wall-clock milliseconds, read at the start and at the end of the run.
class RunClock {
 public:
  void start() { startMs_ = now(); }
  void stop() { stopMs_ = now(); }
  int32_t startMs() const { return startMs_; }
  int32_t stopMs() const { return stopMs_; }
  float seconds() const { return static_cast<float>(stopMs_ - startMs_) * 0.001f; }

 private:
  static int32_t now() {
    using namespace std::chrono;
    return static_cast<int32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  int32_t startMs_ = 0;
  int32_t stopMs_ = 0;
};

// Prints the percentage and six backspaces, so that the next output overwrites it.
void printProgress(Console& console, double percent);

void printCompressionReport(Console& console, float seconds, int32_t inputLength,
                            int32_t compressedLength);

// Prints the report of a decoding run; after a CRC mismatch it waits for a key press where a
// console can be read. Returns whether the CRC matched.
bool printDecompressionReport(Console& console, float seconds, int32_t compressedLength,
                              int32_t restoredCount, uint16_t storedCrc, uint16_t crc);

}  // namespace tavik
