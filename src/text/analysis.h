#pragma once
// The text analysis of the encoder's set-up: statistics over the first 32 KB of the input
// decide whether the text mode is used, for which language, with which text flags and which
// line width. The decoder never analyses; it reads the decisions from the header.

#include <array>
#include <cstdint>

#include "app/console.h"
#include "common/byte_stream.h"
#include "format/run_settings.h"

namespace tavik {

inline constexpr int32_t kAnalysisLimit = 32768;
inline constexpr int kDefaultLineWidth = 59;

// Runs only when settings.textMode is set. Clears textMode for an input that is not a text;
// otherwise sets settings.text (the variant from textModeVariant) and settings.lineWidth.
// Prints the verdict line. Reads the input without touching the CRC and leaves it at its
// start.
void analyzeText(InputStream& input, RunSettings& settings, Console& console);

}  // namespace tavik
