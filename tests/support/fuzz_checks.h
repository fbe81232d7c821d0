#pragma once
// The checks of the fuzz targets, one per target. Each takes one input of arbitrary bytes,
// runs the part of the decoder that the target covers and aborts on a finding: anything but a
// clean end (a finished run or one of the refusals of damaged data), output or work beyond the
// bounds of its input, or a broken invariant of the part. The fuzz targets call them under
// libFuzzer, and CTest replays the kept corpus of every target (fuzz/corpus/TARGET) through them.
//
// Runs reuse their memory from input to input, as a long-lived caller would: a whole decoding
// starts from a model that is only put back into its start state, so that an input costs what
// its own data costs.

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/text_flags.h"
#include "support/generate.h"

namespace tavik::testing {

using FuzzCheck = void (*)(const uint8_t* data, size_t size);

struct FuzzTarget {
  const char* name;  // also the corpus folder and the fuzz program's name
  FuzzCheck check;
};

// The whole decoder on arbitrary bytes.
void checkDecode(const uint8_t* data, size_t size);
// Compression under options taken from the first two bytes, then decompression, through the
// C front door.
void checkRoundTrip(const uint8_t* data, size_t size);

// The layers of the decoder (fuzz_layers.cpp).
void checkHeader(const uint8_t* data, size_t size);
void checkRangeCoder(const uint8_t* data, size_t size);
void checkRuns(const uint8_t* data, size_t size);
void checkInterleaved(const uint8_t* data, size_t size);
void checkSideInfo(const uint8_t* data, size_t size);
void checkRestore(const uint8_t* data, size_t size);
// An input of the restore target: coded text with its settings and all its side values.
Bytes restoreInput(const TextFlags& flags, int lineWidth, uint8_t block, const Bytes& sideValues,
                   const Bytes& coded);

// Every target, the whole decoder first.
std::span<const FuzzTarget> fuzzTargets();
const FuzzTarget* findFuzzTarget(const char* name);

// Time limits are part of a check only while a fuzzer runs it (a replay under CTest checks
// everything else); the fuzz programs switch them on at start.
void enableFuzzTimeLimits();

}  // namespace tavik::testing
