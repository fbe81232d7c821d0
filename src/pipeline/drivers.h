#pragma once
// The two directions of a run, from set-up to report.

#include "app/console.h"
#include "app/report.h"
#include "format/byte_stream.h"
#include "format/run_settings.h"

namespace tavik {

struct RunContext {
  RunSettings& settings;
  InputStream& input;
  OutputStream& output;
  Console& console;
  RunClock& clock;
};

// Compresses the whole input into the output (header, coded stream, report).
void compress(RunContext& run);
// Restores the input from a compressed file. Returns whether the restored bytes' CRC matched.
bool decompress(RunContext& run);

}  // namespace tavik
