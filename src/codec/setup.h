#pragma once
// Pieces of the set-up of a run.

#include <cstdint>

#include "codec/options.h"
#include "codec/run.h"
#include "common/byte_stream.h"
#include "format/stream_settings.h"
#include "model/model.h"

namespace tavik {

// The input's length; inputs of 2^31 bytes or more are an Error (kTooLarge).
int32_t checkedInputLength(const InputStream& input);

// The first four bytes carry the signature of an executable ("MZ", ELF or "COFF").
bool looksLikeExecutable(InputStream& input);

// The settings of a compression run: the options, with the e8 transform and the text mode as
// the file analysis decides them for this input, which it reports to `events`. The input is
// back at its start afterwards.
StreamSettings analyzeInput(InputStream& input, const Options& options, RunEvents* events);

// The model's configuration for the settings.
ModelConfig modelConfigOf(const StreamSettings& settings);

}  // namespace tavik
