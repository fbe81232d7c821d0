#pragma once
// The heap a stretch of code takes: the live heap bytes at its start and their peak while it
// runs, counted at every allocation and release. The count needs the sanitizer allocator's
// hooks, so it works in builds with AddressSanitizer (the fuzz targets and the sanitizer build of
// the tests); elsewhere available() is false and the figures are 0.

#include <cstddef>
#include <cstdint>

namespace tavik::testing {

class HeapMeter {
 public:
  static bool available();

  // Starts a measurement: the peak is set to the live bytes now.
  HeapMeter();
  // The most the live heap grew above its level at the start.
  size_t peakGrowth() const;

 private:
  int64_t start_;
};

}  // namespace tavik::testing
