/*
 * Turns an order and a memory index into the capacities of the stored levels and the links between
 * them. Levels 1 and 2 get fixed sizes, while level 3 and up are read from one table row; a last
 * loop then chains each stored level to the one below. The text-mode change overwrites some of
 * these results, so it has to run after the selection and before a Model is built from the
 * parameters.
 */
#include "model/model_params.h"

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

}  // namespace tavik
