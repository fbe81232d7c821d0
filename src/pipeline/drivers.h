#pragma once
// The two directions of a run, from set-up to report.

#include <cstdint>
#include <vector>

#include "app/console.h"
#include "app/report.h"
#include "common/byte_stream.h"
#include "pipeline/options.h"

namespace tavik {

// What the stages coded, for tests that look into the coded structure. Both directions fill
// it the same way, so an encoder's and a decoder's record of one file must be equal.
struct PipelineStats {
  std::vector<int> byteRuns;    // every byte-run length coded, in coding order
  std::vector<int> deltaRuns;   // every delta-run length coded
  int32_t predictedHits = 0;
  int32_t predictedMisses = 0;
  int32_t interleavedOffAt = 0;  // byte count at which smart interleaved coding went off
  int32_t e8Operands = 0;        // operands converted after an 0xE8
  int32_t e8CutOperand = 0;      // bytes of an operand cut off by the end of the data

  bool operator==(const PipelineStats&) const = default;
};

struct RunContext {
  const Options& options;  // compression only
  InputStream& input;
  OutputStream& output;
  Console& console;
  RunClock& clock;
  PipelineStats* stats = nullptr;  // optional
};

// Compresses the whole input into the output (header, coded stream, report).
void compress(RunContext& run);
// Restores the input from a compressed file. Returns whether the restored bytes' CRC matched.
bool decompress(RunContext& run);

}  // namespace tavik
