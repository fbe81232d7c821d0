#pragma once
// The settings of a compressed stream: everything the header holds and decoding needs. The
// compressor decides them from the options and the file analysis before it codes a byte; the
// decompressor reads them from the header. They stay fixed for the whole run (smart interleaved
// coding may go off while coding, but that is the stages' live state, not a setting).

#include <cstdint>

#include "format/text_flags.h"

namespace tavik {

enum class Interleaving : uint8_t { kOff, kSmart, kForced };

// The extended model: an order above the format's or a memory size beyond its 50 MB (its levels
// and pools follow from these two, model/model_params.h). A block container names it in its
// header (container.h); order 0 is the format's model, which the stream's header names.
struct ModelChoice {
  static constexpr int kLowestOrder = 4, kHighestOrder = 64;
  static constexpr int kLeastMb = 10, kMostMb = 4096;

  // The rules of the extended model: 0 those of its first files, 1 with the secondary escape
  // estimate and the bounded escape (what the encoder writes); a reader takes both.
  static constexpr int kNewestVariant = 1;

  int order = 0;     // kLowestOrder ... kHighestOrder, or 0
  int memoryMb = 0;  // kLeastMb ... kMostMb (MB of 10^6 bytes)
  int variant = kNewestVariant;

  bool extended() const { return order != 0; }
  bool operator==(const ModelChoice&) const = default;
};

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
  // The extended model in place of the one that order, pseudoOrder and memoryIndex name (which
  // the stream's header still holds): not in the header, but given by the container.
  ModelChoice model;

  int memoryMb() const { return model.extended() ? model.memoryMb : 10 + 5 * memoryIndex; }
  // The order as the switches name it: 4..9 (8 and 9 the pseudo orders), or the extended model's.
  int orderNumber() const { return model.extended() ? model.order : order + pseudoOrder; }
  bool operator==(const StreamSettings&) const = default;
};

}  // namespace tavik
