#pragma once
// The text decoder's rules written out plainly, one byte and one step at a time, for checking
// the text decoder against them: coded text expanded into marked text, the marks and added
// spaces restored, and the line reflow undone with the given side values (all of them known
// from the start). A mark or escape cut off by the end of the data restores nothing.

#include <cstdint>

#include "format/stream_settings.h"
#include "support/generate.h"

namespace tavik::testing {

Bytes referenceRestore(const Bytes& coded, const StreamSettings& settings, const Bytes& sideValues);

}  // namespace tavik::testing
