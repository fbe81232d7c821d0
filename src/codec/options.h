#pragma once
// What a caller asks of a compression run: the command line's switches, or the fields of
// tavik_options. The file analysis turns them into the stream's settings (which the header
// holds); decoding takes no options.

#include <bitset>
#include <cstdint>
#include <optional>

#include "format/stream_settings.h"

namespace tavik {

// How a stage is used: smart (e8 for executables only; interleaved coding on, and it may go off
// while coding), forced (always) or disabled (never). The values are tavik.h's TAVIK_MODE_*.
enum class StageMode : uint8_t { kSmart = 0, kForced = 1, kDisabled = 2 };

// The letter of a mode in the switches (-E8x, -ICx) and the listing: s, f, d.
constexpr char letterOf(StageMode mode) {
  return mode == StageMode::kForced ? 'f' : mode == StageMode::kDisabled ? 'd' : 's';
}
// The mode of a letter (lower case), or none.
constexpr std::optional<StageMode> modeOfLetter(char letter) {
  switch (letter) {
    case 's': return StageMode::kSmart;
    case 'f': return StageMode::kForced;
    case 'd': return StageMode::kDisabled;
    default: return std::nullopt;
  }
}

// The stream's interleaving for a mode, and back.
constexpr Interleaving interleavingOf(StageMode mode) {
  return mode == StageMode::kDisabled ? Interleaving::kOff
         : mode == StageMode::kForced ? Interleaving::kForced
                                      : Interleaving::kSmart;
}
constexpr StageMode modeOf(Interleaving interleaving) {
  return interleaving == Interleaving::kOff      ? StageMode::kDisabled
         : interleaving == Interleaving::kForced ? StageMode::kForced
                                                 : StageMode::kSmart;
}

struct Options {
  int order = 5;         // 4..9; 8 and 9 are the pseudo orders (order 7 and more context);
                         // 10..64: the extended model
  int memoryMb = 20;     // 10..50 in steps of 5; above 50: the extended model (up to 4096)
  int textVariant = 0;   // 0 or 1: which text mode, should the analysis find a text
  bool analysis = true;  // false: no text mode and no e8 transform, whatever is asked
  int rleThreshold = 4;  // 3 or 4; 0: no run coding
  StageMode interleaved = StageMode::kSmart;
  StageMode e8 = StageMode::kSmart;
  // Not a switch: for a block coded as its UTF-8 letters' single bytes, the byte values that
  // stand for characters code page 866 does not hold (the analysis' notCp866).
  std::bitset<256> notCp866;

  bool operator==(const Options&) const = default;
};

constexpr bool isMode(StageMode m) {
  return m == StageMode::kSmart || m == StageMode::kForced || m == StageMode::kDisabled;
}

// An order above 9 or a memory size above 50 MB asks for the extended model, which only a block
// container can name (its order is then a real one: 8 and 9 are no pseudo orders there).
constexpr bool extendedModel(const Options& o) { return o.order > 9 || o.memoryMb > 50; }
constexpr ModelChoice modelChoiceOf(const Options& o) {
  return extendedModel(o) ? ModelChoice{o.order, o.memoryMb} : ModelChoice{};
}
// Blocks of the extended model: its horizon is the block.
inline constexpr uint32_t kExtendedBlockSize = 64u << 20;

constexpr bool validModel(const Options& o) {
  if (extendedModel(o))
    return o.order >= ModelChoice::kLowestOrder && o.order <= ModelChoice::kHighestOrder &&
           o.memoryMb >= ModelChoice::kLeastMb && o.memoryMb <= ModelChoice::kMostMb;
  return o.order >= 4 && o.memoryMb >= 10 && o.memoryMb % 5 == 0;
}

constexpr bool validOptions(const Options& o) {
  return validModel(o) && (o.textVariant == 0 || o.textVariant == 1) &&
         (o.rleThreshold == 0 || o.rleThreshold == 3 || o.rleThreshold == 4) &&
         isMode(o.interleaved) && isMode(o.e8);
}

static_assert(validOptions(Options{}));

}  // namespace tavik
