// A fuzz target for libFuzzer: the check named by TAVIK_FUZZ_TARGET (see
// tests/support/fuzz_checks.h) on every input, with its time limits on.

#include <cstddef>
#include <cstdint>

#include "support/fuzz_checks.h"

// The checks lean on the library's assertions as much as on their own: a fuzz build without
// them would look for far less than it seems to.
#ifdef NDEBUG
#error "the fuzz targets are built with assertions (NDEBUG must not be defined)"
#endif

namespace {
const tavik::testing::FuzzTarget* const target = tavik::testing::findFuzzTarget(TAVIK_FUZZ_TARGET);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavik::testing::enableFuzzTimeLimits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  target->check(data, size);
  return 0;
}
