#pragma once
// Whole runs of the library in memory, for the fuzz targets and the robustness tests: one
// compression of a byte vector under given switches, one decoding of an arbitrary byte vector,
// and the two checks that the fuzz targets apply to every input they are handed.
//
// Only the ways a run may end are caught: a finished run (CRC verdict) or an Error with its
// status. Anything else (another exception, a sanitizer report, an abort) escapes and
// is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/byte_stream.h"
#include "common/error.h"
#include "pipeline/options.h"
#include "pipeline/run.h"

namespace tavik::fuzz {

using Bytes = std::vector<uint8_t>;

// The switches of one compression, as the command line would set them.
struct Switches {
  int order = 5;         // 4..9 (8 and 9 are the pseudo orders)
  int memoryIndex = 2;   // 0..8: 10..50 MB
  int rle = 4;           // 3, 4 or 0 (off)
  char interleaved = 's';  // s, f or d
  char e8 = 's';           // s, f or d
  int textVariant = 0;   // -MT0 / -MT1
  bool noAnalysis = false;  // -DA

  Options options() const {
    Options o;
    o.order = order;
    o.memoryMb = 10 + 5 * memoryIndex;
    o.rleThreshold = rle;
    o.interleaved = interleaved;
    o.e8 = e8;
    o.textVariant = textVariant;
    o.analysis = !noAnalysis;
    return o;
  }

  // Two bytes pick every switch (used by the round-trip fuzz target: its first input bytes).
  static Switches fromBytes(uint8_t a, uint8_t b) {
    Switches w;
    w.rle = (a % 3 == 0) ? 3 : (a % 3 == 1) ? 4 : 0;
    w.interleaved = "sfd"[(a / 3) % 3];
    w.e8 = "sfd"[(a / 9) % 3];
    w.textVariant = (a / 27) % 2;
    w.noAnalysis = (a / 54) % 2 == 1;
    w.order = 4 + b % 6;
    w.memoryIndex = (b / 6) % 9;
    return w;
  }
};

inline Bytes compressInMemory(std::span<const uint8_t> input, const Switches& switches) {
  InputStream in(input);
  OutputStream out;
  Workspace workspace;
  compress({in, out, workspace}, switches.options());
  return out.bytes();
}

enum class Outcome { kCrcOk, kCrcError, kFailure };

struct DecodeResult {
  Outcome outcome = Outcome::kFailure;
  Status status = Status::kOk;  // the Error's status
  Bytes output;         // what the run wrote, also when it ended early
};

inline DecodeResult decompressInMemory(std::span<const uint8_t> compressed) {
  InputStream in(compressed);
  OutputStream out;
  Workspace workspace;
  DecodeResult result;
  try {
    result.outcome = decompress({in, out, workspace}).crcOk ? Outcome::kCrcOk : Outcome::kCrcError;
  } catch (const Error& error) {
    result.outcome = Outcome::kFailure;
    result.status = error.status();
    out.close();  // keep what was written before the failure
  }
  result.output = out.bytes();
  return result;
}

[[noreturn]] inline void findingAbort(const char* what) {
  std::fprintf(stderr, "robustness check failed: %s\n", what);
  std::abort();
}

// The refusals of a decoding run on damaged data: corrupt data, or a header that names no model or mode.
inline bool isCleanFailure(Status status) {
  return status == Status::kCorrupt || status == Status::kUnknownMode || status == Status::kUnknownModel;
}

// Stored lengths above this are cut down by the decoding target, so that one input costs at
// most a few milliseconds; everything the decoder does at block and period boundaries still
// happens below it.
inline constexpr int32_t kFuzzCodedLengthLimit = 1 << 18;

// The decoder on arbitrary bytes: it must end cleanly and write a bounded amount.
inline void checkDecode(const uint8_t* data, size_t size) {
  Bytes file(data, data + size);
  int32_t codedLength = 0;
  if (file.size() >= 8) {
    uint32_t stored = static_cast<uint32_t>(file[4] | file[5] << 8 | file[6] << 16) |
                      static_cast<uint32_t>(file[7]) << 24;
    codedLength = static_cast<int32_t>(stored);
    if (codedLength > kFuzzCodedLengthLimit) {
      codedLength %= kFuzzCodedLengthLimit + 1;
      for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(codedLength >> (8 * i));
    }
  }
  DecodeResult result = decompressInMemory(file);
  if (result.outcome == Outcome::kFailure && !isCleanFailure(result.status))
    findingAbort(statusText(result.status));
  // A produced byte expands to at most four marked bytes, a marked byte to at most two written
  // ones (a line end with CR LF); a damaged run length may overshoot by less than one run.
  const int64_t produced = codedLength > 0 ? codedLength : 1;
  if (static_cast<int64_t>(result.output.size()) > 8 * (produced + 256))
    findingAbort("output beyond the bound of the stored length");
}

// Compression of arbitrary bytes under switches picked by the first two bytes, then decoding:
// the run must finish with a matching CRC and restore the exact bytes.
inline void checkRoundTrip(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const Switches switches = Switches::fromBytes(data[0], data[1]);
  std::span<const uint8_t> input(data + 2, size - 2);
  Bytes compressed = compressInMemory(input, switches);
  DecodeResult result = decompressInMemory(compressed);
  if (result.outcome == Outcome::kFailure) findingAbort(statusText(result.status));
  if (result.outcome != Outcome::kCrcOk) findingAbort("CRC mismatch on a round trip");
  if (result.output != Bytes(input.begin(), input.end())) findingAbort("round trip differs");
}

}  // namespace tavik::fuzz
