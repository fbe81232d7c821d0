#pragma once
// One single-stream file within a longer input, for the readers of concatenations.

#include "codec/run.h"

namespace tavik {

// Restores the single-stream file that begins at the input's read position and leaves the
// input just after its last byte: the range decoder reads exactly the bytes the encoder wrote,
// once every symbol the encoder coded is decoded. Closes neither stream; the figures hold the
// restored length and the CRC verdict (not the input's length).
RunFigures decodeStream(const RunContext& run);

}  // namespace tavik
