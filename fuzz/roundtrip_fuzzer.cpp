// Fuzz target: compression of arbitrary bytes under the switches that the first two bytes
// pick, followed by decoding, which must restore the exact bytes with a matching CRC.

#include <cstddef>
#include <cstdint>

#include "support/memory_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavik::testing::checkRoundTrip(data, size);
  return 0;
}
