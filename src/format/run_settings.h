#pragma once
// The settings of one run: filled by the command line when compressing and by the header when
// decoding; the file analysis and the drivers change a few of them on the way.

#include <cstdint>

#include "text/text_flags.h"

namespace tavik {

enum class Command { kEncode, kDecode };

struct RunSettings {
  Command command = Command::kEncode;
  bool quiet = false;
  int order = 5;           // 4..7: the highest stored level of the model
  int pseudoOrder = 0;     // 0 none, 1 pseudo order-8, 2 pseudo order-9 (order is then 7)
  int memoryIndex = 2;     // model memory is 10 + 5 * memoryIndex MB
  bool textMode = true;    // before the analysis: it may run; after it: the text mode is active
  int textModeVariant = 0;
  bool e8Enabled = true;
  bool e8Forced = false;
  bool interleaved = true;
  bool interleavedForced = false;
  bool rleEnabled = true;
  int rleThreshold = 4;    // 3 or 4
  TextFlags text;          // decided by the analysis, stored in the header in text mode
  int lineWidth = 0;       // with text.reflowLines
};

}  // namespace tavik
