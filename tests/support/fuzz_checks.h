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

// The whole decoder on arbitrary bytes: the first file, single stream or block container, and
// when it restores what it holds and more bytes follow, the concatenation.
void checkDecode(const uint8_t* data, size_t size);
// Compression under options taken from the first bytes, then decompression, mostly through the
// C front door; the restored bytes must be the input's.
void checkRoundTrip(const uint8_t* data, size_t size);

// The round trip's input: two bytes that pick the options (optionsFromBytes, which reads the
// first byte modulo kRoundTripFileStep) and, with the rest of the first byte, the kind of file;
// for a block container a third byte that picks how it is written and read; then the data.
enum class RoundTripFile {
  kSingleStream,  // tavik_context_compress and tavik_context_decompress
  kContainer,     // blocks of 1 MiB: tavik_context_compress with UTF-8 letters (-U8), or
                  // tavik_stream_compress
  kSmallBlocks,   // blocks of kSmallBlockSizes bytes (no option gives them), by compressBlocks
};
inline constexpr int kRoundTripFileStep = 108;
// The third byte's bits: UTF-8 letters (always with tavik_context_compress), compression on
// two threads,
inline constexpr uint8_t kRoundTripLetters = 0x01;
inline constexpr uint8_t kRoundTripTwoThreads = 0x02;
// the restoring (bits 2-3): by tavik_context_decompress, or by tavik_stream_decompress on one
// thread, on two threads, or on two threads reading pieces of a few bytes (as the compression
// then reads its input).
inline constexpr uint8_t kRoundTripRestoring = 0x0C;
inline constexpr uint8_t kRestoreByContext = 0x00;
inline constexpr uint8_t kRestoreByStream = 0x04;
inline constexpr uint8_t kRestoreOnTwoThreads = 0x08;
inline constexpr uint8_t kRestoreInPieces = 0x0C;
inline constexpr uint8_t kRoundTripStreamCompress = 0x10;  // kContainer: tavik_stream_compress
// kSmallBlocks: the block size is kSmallBlockSizes[third byte >> 4], or larger, so that an
// input makes at most about kMostSmallBlocks blocks (more of them would only take time: each
// block may set up a model of its own).
inline constexpr uint32_t kSmallBlockSizes[16] = {1,   2,   3,    5,    8,    16,   64,   100,
                                                  256, 500, 1000, 1024, 2000, 4096, 8192, 16384};
inline constexpr uint32_t kMostSmallBlocks = 32;

// The front door beyond whole runs (fuzz_api.cpp). The push decoder on arbitrary bytes, and the
// push encoder on arbitrary data (after two bytes of options as the round trip's), in pieces
// and with room for output picked by the first bytes (kPieceSizes); the decoder must agree with
// a whole decoding, the encoder write the bytes of tavik_stream_compress (with flushes at points
// the input picks: a file that restores, and a prefix up to a flush that restores all input taken
// before it).
void checkPushDecode(const uint8_t* data, size_t size);
void checkPushEncode(const uint8_t* data, size_t size);
// The buffer calls: a compression and its restoring into destinations of their size and one
// byte short, or arbitrary bytes decoded into a destination of the size they restore to and one
// byte short; nothing written past the capacity.
void checkBuffers(const uint8_t* data, size_t size);
// tavik_get_info on arbitrary bytes with every struct size.
void checkInfo(const uint8_t* data, size_t size);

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
