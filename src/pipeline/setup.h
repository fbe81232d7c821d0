#pragma once
// Pieces of the set-up that both directions share.

#include <memory>

#include "app/console.h"
#include "common/byte_stream.h"
#include "format/run_settings.h"
#include "model/model.h"
#include "pipeline/byte_history.h"

namespace tavik {

// The input's length; inputs of 2^31 bytes or more are refused.
int32_t checkedInputLength(const InputStream& input);

// The first four bytes carry the signature of an executable ("MZ", ELF or "COFF").
bool looksLikeExecutable(InputStream& input);

// Decides the e8 transform and the text mode for this input. The input is back at its start
// afterwards.
void analyzeInput(InputStream& input, RunSettings& settings, Console& console);

// Selects the model's parameters for the settings, allocates the model and prints the memory
// line and the progress label.
std::unique_ptr<Model> createModel(const RunSettings& settings, const ByteHistory& history,
                                   Console& console);

}  // namespace tavik
