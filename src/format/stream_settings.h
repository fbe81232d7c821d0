#pragma once
// The settings of a compressed stream: everything the header holds and decoding needs. The
// compressor decides them from the options and the file analysis before it codes a byte; the
// decompressor reads them from the header. They stay fixed for the whole run (smart interleaved
// coding may go off while coding, but that is the stages' live state, not a setting).

#include <cstdint>

#include "format/text_flags.h"

namespace tavik {

enum class Interleaving : uint8_t { kOff, kSmart, kForced };

struct StreamSettings {
  int order = 5;         // 4..7: the highest stored level of the model
  int pseudoOrder = 0;   // 0 none, 1 pseudo order-8, 2 pseudo order-9 (order is then 7)
  int memoryIndex = 2;   // model memory is 10 + 5 * memoryIndex MB
  int rleThreshold = 4;  // byte runs after 3 or 4 equal bytes; 0: no run coding
  bool e8 = false;       // the x86 call transform
  Interleaving interleaving = Interleaving::kSmart;
  bool textMode = false;
  TextFlags text;     // in text mode
  int lineWidth = 0;  // with text.reflowLines

  int memoryMb() const { return 10 + 5 * memoryIndex; }
  bool operator==(const StreamSettings&) const = default;
};

}  // namespace tavik
