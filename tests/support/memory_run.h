#pragma once
// Whole runs of the library in memory, for the tests and the fuzz targets: one compression of
// a byte vector under given options, and one decoding of an arbitrary byte vector.
//
// Only the ways a run may end are caught: a finished run (CRC verdict) or an Error with its
// status. Anything else (another exception, a sanitizer report, an abort) escapes and is a
// finding.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/options.h"
#include "common/error.h"
#include "support/generate.h"
#include "tavik.h"

namespace tavik::testing {

Bytes compressInMemory(std::span<const uint8_t> input, const Options& options);
// The same input as a block container with blocks of `blockSize` bytes, on one thread.
Bytes compressBlocksInMemory(std::span<const uint8_t> input, const Options& options, uint32_t blockSize);

enum class Outcome { kCrcOk, kCrcError, kFailure };

struct DecodeResult {
  Outcome outcome = Outcome::kFailure;
  Status status = Status::kOk;  // the Error's status
  Bytes output;                 // what the run wrote, also when it ended early
};

// Either kind of file: a single stream, or a block container decoded on `threads` threads.
DecodeResult decompressInMemory(std::span<const uint8_t> compressed, int threads = 1);

// The refusals of a decoding run on damaged data: corrupt data, a header that names no model
// or mode, or a container with a feature this version does not know.
bool isCleanFailure(Status status);

// A mode of Options as tavik.h names it.
inline tavik_mode tavikMode(StageMode mode) {
  return mode == StageMode::kForced     ? TAVIK_MODE_FORCED
         : mode == StageMode::kDisabled ? TAVIK_MODE_DISABLED
                                        : TAVIK_MODE_SMART;
}

// Two bytes pick every option (the round-trip fuzz target's first two input bytes).
Options optionsFromBytes(uint8_t a, uint8_t b);

// The same options as the C interface's fields, over its defaults, with blocks of 1 MB.
tavik_options tavikOptionsFromBytes(uint8_t a, uint8_t b);

// Stored lengths above this are cut down by the whole decoder's fuzz check, so that one input
// costs at most a few milliseconds; everything the decoder does at block and period boundaries
// still happens below it.
inline constexpr int32_t kFuzzCodedLengthLimit = 1 << 18;
// Likewise the block size of a container, and with it the length of each restored block.
inline constexpr uint32_t kFuzzBlockSizeLimit = 1 << 16;

}  // namespace tavik::testing
