#pragma once
// Pieces of the set-up that both directions share.

#include <memory>

#include "app/console.h"
#include "common/byte_stream.h"
#include "format/stream_settings.h"
#include "model/model.h"
#include "model/byte_history.h"
#include "pipeline/options.h"

namespace tavik {

// The input's length; inputs of 2^31 bytes or more are refused.
int32_t checkedInputLength(const InputStream& input);

// The first four bytes carry the signature of an executable ("MZ", ELF or "COFF").
bool looksLikeExecutable(InputStream& input);

// The settings of a compression run: the options, with the e8 transform and the text mode as the
// file analysis decides them for this input. The input is back at its start afterwards.
StreamSettings analyzeInput(InputStream& input, const Options& options, Console& console);

// Selects the model's parameters for the settings, allocates the model and prints the memory
// line and the progress label.
std::unique_ptr<Model> createModel(const StreamSettings& settings, const ByteHistory& history,
                                   Console& console);

}  // namespace tavik
