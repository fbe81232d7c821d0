#include "model/model_params.h"

#include <algorithm>

#include "model/context_index.h"
#include "model/entry_arena.h"
#include "model/escape_estimator.h"
#include "model/match_model.h"
#include "model/records.h"

namespace tavik {
namespace {

// The stored levels of each order, in ascending order.
struct LevelSet {
  // Entries of `levels` in use; the 0 that pads a four-level set is not a stored level.
  int count;
  std::array<int, 5> levels;  // ascending
};
// Indexed by order - 4. Each set begins with 1, 2, 3, which selectModelParams relies on when it
// fills those levels by number.
constexpr std::array<LevelSet, 4> kLevelSets = {{
    {4, {1, 2, 3, 4, 0}},
    {4, {1, 2, 3, 5, 0}},
    {5, {1, 2, 3, 4, 6}},
    {5, {1, 2, 3, 5, 7}},
}};

// One row per (order, memory size), row number (order - 4) * 9 + memoryIndex: contexts and
// symbol entries of level 3, of the order's fourth stored level and of its fifth (0 for orders 4
// and 5, which store only four levels).
struct CapacityRow {
  uint32_t level3Contexts, level3Symbols;
  uint32_t fourthContexts, fourthSymbols;
  uint32_t fifthContexts, fifthSymbols;
};
constexpr std::array<CapacityRow, 36> kCapacityRows = {{
    // order 4: levels 3 and 4
    {55295, 65530, 159740, 163839, 0, 0},
    {74751, 118780, 251900, 255993, 0, 0},
    {102399, 149759, 356348, 319481, 0, 0},
    {139263, 167932, 458748, 376825, 0, 0},
    {180223, 229372, 528380, 471033, 0, 0},
    {208895, 253948, 630780, 544761, 0, 0},
    {237567, 282620, 720892, 643065, 0, 0},
    {286719, 319484, 798716, 716793, 0, 0},
    {311295, 339964, 897020, 819193, 0, 0},
    // order 5: levels 3 and 5
    {53247, 49151, 155644, 122879, 0, 0},
    {65535, 86012, 245756, 259065, 0, 0},
    {98303, 114684, 356348, 307193, 0, 0},
    {131071, 131068, 454652, 372729, 0, 0},
    {163839, 163836, 557052, 434169, 0, 0},
    {200703, 196604, 643068, 516089, 0, 0},
    {221183, 217084, 753660, 593913, 0, 0},
    {241663, 233468, 868348, 663545, 0, 0},
    {262143, 249852, 987132, 720889, 0, 0},
    // order 6: levels 3, 4 and 6
    {53247, 40953, 53247, 49151, 104447, 49151},
    {55295, 43001, 65535, 69631, 204799, 165887},
    {65535, 71673, 78847, 126975, 303103, 202751},
    {69631, 73721, 86015, 180223, 434175, 233471},
    {77823, 90105, 98303, 200703, 552959, 262143},
    {81919, 94201, 110591, 208895, 684031, 290815},
    {90111, 98297, 135167, 221183, 798719, 335871},
    {98303, 106489, 155647, 233471, 917503, 360447},
    {106495, 110585, 172031, 253951, 1040383, 393215},
    // order 7: levels 3, 5 and 7
    {38911, 53242, 81919, 57343, 88063, 32767},
    {43007, 73722, 116735, 79871, 194047, 53247},
    {47103, 79865, 156671, 122879, 274431, 106495},
    {51199, 79865, 192511, 155647, 385023, 126975},
    {53247, 81913, 217087, 176127, 503807, 155647},
    {55295, 86009, 255999, 196607, 610303, 184319},
    {57343, 90105, 278527, 225279, 731135, 217087},
    {59391, 102393, 292863, 249855, 856063, 246783},
    {61439, 110585, 323583, 268287, 962559, 288767},
}};

constexpr uint32_t kLevel1Contexts = 168;
constexpr uint32_t kLevel1Symbols = 8400;
constexpr uint32_t kLevel2Contexts = 2560;
constexpr uint32_t kLevel2ContextsSmall = 2816;  // orders 5 ... 7 at 10 MB
constexpr uint32_t kLevel2Symbols = 12544;

}  // namespace

// Needs order 4 to 7 and memoryIndex 0 to 8, as both index the tables unchecked. Order 6 with
// index 2 takes row (6 - 4) * 9 + 2 = 20, which starts with 65535, 71673.
ModelParams selectModelParams(int order, int memoryIndex) {
  ModelParams p;
  const int orderIndex = order - 4;
  const LevelSet& set = kLevelSets[orderIndex];
  const CapacityRow& row = kCapacityRows[orderIndex * 9 + memoryIndex];

  p.contextCapacity[1] = kLevel1Contexts;
  p.symbolCapacity[1] = kLevel1Symbols;
  p.contextCapacity[2] = (order >= 5 && memoryIndex == 0) ? kLevel2ContextsSmall : kLevel2Contexts;
  p.symbolCapacity[2] = kLevel2Symbols;
  p.contextCapacity[3] = row.level3Contexts;
  p.symbolCapacity[3] = row.level3Symbols;
  // The row's columns go by rank, the arrays by level number: the fourth stored level is 4 for
  // orders 4 and 6, but 5 for orders 5 and 7.
  p.contextCapacity[set.levels[3]] = row.fourthContexts;
  p.symbolCapacity[set.levels[3]] = row.fourthSymbols;
  // Without this test, the padding 0 would direct the row's unused columns to slot 0.
  if (set.count == 5) {
    p.contextCapacity[set.levels[4]] = row.fifthContexts;
    p.symbolCapacity[set.levels[4]] = row.fifthSymbols;
  }

  // For order 6 the links run 6, 4, 3, 2, 1, 0, and levelCount[6] is 5.
  int below = 0;
  for (int i = 0; i < set.count; ++i) {
    const int level = set.levels[i];
    p.nextLowerLevel[level] = static_cast<uint8_t>(below);
    p.levelCount[level] = static_cast<uint8_t>(i + 1);
    below = level;
  }
  return p;
}

// Level 1 keeps its symbol capacity, and levels from 3 up stay as selected.
void applyTextModeCapacities(ModelParams& params) {
  params.contextCapacity[1] = 200;
  params.contextCapacity[2] = 5120;
  params.symbolCapacity[2] = 29696;
}

// ---- The extended model -----------------------------------------------------------------------
//
// Everything below is free: no table of the format's limits it. The rules were chosen by
// measurement on large inputs (bench/extended-model.md).

namespace {

// The levels an extended order may store, ascending; an order stores those below it and itself.
// At most EscapeEstimator::kExtendedRanks levels are stored.
constexpr std::array<int, 10> kExtendedLevels = {1, 2, 3, 5, 8, 16, 24, 32, 48, 64};

// Entries after the first per context, by level (a high context rarely has more than one
// symbol), and the pool's share of the memory.
double entriesPerContext(int level, bool highest) {
  if (highest) return 0.35;
  return level <= 3   ? 1.8
         : level == 4 ? 1.2
         : level == 5 ? 0.85
         : level <= 6 ? 0.7
         : level <= 8 ? 0.5
                      : 0.4;
}
double memoryWeight(int level) {
  return level <= 3 ? 1.0 : level == 4 ? 2.0 : level <= 6 ? 3.0 : 4.0;
}

uint64_t levelBytes(uint32_t contexts, uint32_t entries, bool highest) {
  if (contexts == 0) return 0;
  const uint32_t slotBytes = highest ? sizeof(Entry) : sizeof(Slot);
  const auto rounded = [](uint64_t bytes) { return (bytes + 63) & ~uint64_t{63}; };
  return rounded(sizeof(ContextRecord) * uint64_t{contexts}) +
         rounded(sizeof(uint32_t) * uint64_t{ContextIndex::capacityFor(contexts)}) +
         (entries > 0 ? rounded(EntryArena::slotsFor(entries, slotBytes) * slotBytes) : 0);
}

}  // namespace

uint64_t poolBytes(const ModelParams& params, int order) {
  uint64_t total = 0;
  for (int level = 1; level <= order; ++level)
    total +=
        levelBytes(params.contextCapacity[level], params.symbolCapacity[level], level == order);
  return total;
}

ModelParams selectExtendedParams(int order, int memoryMb, bool textMode) {
  ModelParams p;
  std::array<int, kLevelSlots> levels{};
  int count = 0;
  for (int level : kExtendedLevels)
    if (level < order) levels[count++] = level;
  levels[count++] = order;

  // Levels 1 and 2 are small whatever the memory.
  p.contextCapacity[1] = 256;
  p.symbolCapacity[1] = textMode ? 16384 : 24576;
  p.contextCapacity[2] = textMode ? 8192 : 16384;
  p.symbolCapacity[2] = textMode ? 65536 : 98304;

  // The repeat predictor: a ring of an eighth of the memory, at most a block's bytes, and a
  // table of a quarter of the ring's size.
  uint32_t bufferBits = 16;
  while (bufferBits < 26 && (uint64_t{2} << bufferBits) <= uint64_t(memoryMb) * 1'000'000 / 8)
    ++bufferBits;
  p.matchBufferBits = static_cast<uint8_t>(bufferBits);
  p.matchTableBits = static_cast<uint8_t>(bufferBits - 4);

  const uint64_t budget = uint64_t(memoryMb) * 1'000'000 - EscapeEstimator::tableBytes() -
                          MatchModel::bytesFor(p.matchBufferBits, p.matchTableBits) -
                          levelBytes(p.contextCapacity[1], p.symbolCapacity[1], order == 1) -
                          levelBytes(p.contextCapacity[2], p.symbolCapacity[2], order == 2) -
                          (uint64_t{1} << 18);
  // The rest in shares by weight; a level that reaches its largest size gives what it cannot
  // take to the others.
  std::array<bool, kLevelSlots> full{};
  uint64_t left = budget;
  for (int round = 0; round < 4; ++round) {
    double weights = 0;
    for (int i = 0; i < count; ++i)
      if (levels[i] >= 3 && !full[levels[i]]) weights += memoryWeight(levels[i]);
    if (weights == 0) break;
    uint64_t spent = 0;
    for (int i = 0; i < count; ++i) {
      const int level = levels[i];
      if (level < 3 || full[level]) continue;
      const bool highest = level == order;
      const double perEntry = (highest ? 8.0 * 20 / 16 : 4.0 * 24 / 16);
      const double r = entriesPerContext(level, highest);
      const double share =
          double(left) * memoryWeight(level) / weights +
          double(levelBytes(p.contextCapacity[level], p.symbolCapacity[level], highest));
      double contexts = share / (sizeof(ContextRecord) + 5.0 + r * perEntry);
      double entries = contexts * r;
      const double maxEntries = double(EntryArena::kMaxSlots - 256) * 16 / (highest ? 20 : 24);
      if (contexts >= ContextIndex::kMaxWideContexts || entries >= maxEntries) full[level] = true;
      contexts = std::min(contexts, double(ContextIndex::kMaxWideContexts));
      entries = std::min(entries, maxEntries);
      const uint64_t before =
          levelBytes(p.contextCapacity[level], p.symbolCapacity[level], highest);
      p.contextCapacity[level] =
          std::max<uint32_t>(p.contextCapacity[level], static_cast<uint32_t>(contexts));
      p.symbolCapacity[level] =
          std::max<uint32_t>(p.symbolCapacity[level], static_cast<uint32_t>(entries));
      spent += levelBytes(p.contextCapacity[level], p.symbolCapacity[level], highest) - before;
    }
    left = spent >= left ? 0 : left - spent;
    if (left < (uint64_t{1} << 20)) break;
  }

  int below = 0;
  for (int i = 0; i < count; ++i) {
    p.nextLowerLevel[levels[i]] = static_cast<uint8_t>(below);
    p.levelCount[levels[i]] = static_cast<uint8_t>(i + 1);
    below = levels[i];
  }
  return p;
}

}  // namespace tavik
