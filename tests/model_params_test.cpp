// Parameter selection and the model's start state.

#include <gtest/gtest.h>

#include <tuple>

#include "model/model.h"

namespace tavik {
namespace {

struct LevelRow {
  int level;
  uint32_t contexts, symbols;
};

void expectLevels(const ModelParams& p, std::initializer_list<LevelRow> rows) {
  std::array<bool, kLevelSlots> listed{};
  for (const LevelRow& r : rows) {
    listed[r.level] = true;
    EXPECT_EQ(p.contextCapacity[r.level], r.contexts) << "level " << r.level;
    EXPECT_EQ(p.symbolCapacity[r.level], r.symbols) << "level " << r.level;
  }
  for (int level = 0; level < kLevelSlots; ++level) {
    if (listed[level]) continue;
    EXPECT_EQ(p.contextCapacity[level], 0u) << "level " << level;
    EXPECT_EQ(p.symbolCapacity[level], 0u) << "level " << level;
  }
}

TEST(ModelParams, DefaultsOrder5At20Mb) {
  expectLevels(selectModelParams(5, 2), {{1, 168, 8400},
                                         {2, 2560, 12544},
                                         {3, 98303, 114684},
                                         {5, 356348, 307193}});
}

TEST(ModelParams, Order7At10MbHasTheLargerLevel2) {
  expectLevels(selectModelParams(7, 0), {{1, 168, 8400},
                                         {2, 2816, 12544},
                                         {3, 38911, 53242},
                                         {5, 81919, 57343},
                                         {7, 88063, 32767}});
}

TEST(ModelParams, TextModeReplacesThreeCapacities) {
  ModelParams p = selectModelParams(5, 2);
  applyTextModeCapacities(p);
  expectLevels(p, {{1, 200, 8400},
                   {2, 5120, 29696},
                   {3, 98303, 114684},
                   {5, 356348, 307193}});
}

TEST(ModelParams, CornersOfTheTable) {
  expectLevels(selectModelParams(4, 0), {{1, 168, 8400},
                                         {2, 2560, 12544},
                                         {3, 55295, 65530},
                                         {4, 159740, 163839}});
  expectLevels(selectModelParams(6, 8), {{1, 168, 8400},
                                         {2, 2560, 12544},
                                         {3, 106495, 110585},
                                         {4, 172031, 253951},
                                         {6, 1040383, 393215}});
  expectLevels(selectModelParams(7, 8), {{1, 168, 8400},
                                         {2, 2560, 12544},
                                         {3, 61439, 110585},
                                         {5, 323583, 268287},
                                         {7, 962559, 288767}});
}

TEST(ModelParams, LevelChains) {
  // (order, stored levels ascending)
  const std::vector<std::pair<int, std::vector<int>>> sets = {
      {4, {1, 2, 3, 4}}, {5, {1, 2, 3, 5}}, {6, {1, 2, 3, 4, 6}}, {7, {1, 2, 3, 5, 7}}};
  for (const auto& [order, levels] : sets) {
    const ModelParams p = selectModelParams(order, 3);
    int below = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
      EXPECT_EQ(p.nextLowerLevel[levels[i]], below) << "order " << order;
      EXPECT_EQ(p.levelCount[levels[i]], i + 1) << "order " << order;
      below = levels[i];
    }
    EXPECT_EQ(p.levelCount[0], 0);
  }
}

TEST(ModelParams, NominalMemoryOfTheDefaultModel) {
  ByteHistory history;
  ModelConfig config{selectModelParams(5, 2), 5, 0, {}};
  Model model(config, history);
  // About 20.2 MB with 30 bytes per context and 11 per entry; the records take 28 bytes and a
  // table slot and a quarter, the entries 8 bytes at the highest level and 4 below, with room
  // for growing blocks.
  EXPECT_LT(model.allocatedBytes(), 20.2e6);
  EXPECT_GT(model.allocatedBytes(), 18.0e6);
  // Levels 1 and 2 are carved whole at once, a large level in its first chunk only.
  EXPECT_EQ(model.stats().carvedChunks[1], 1u);
  EXPECT_EQ(model.stats().carvedChunks[5], 1u);
}

// The model allocates all its memory at set-up, so what it allocates bounds what it can ever
// occupy, however its pools fill and fragment: records, tables, entry arenas (with their room
// for growing blocks) and the escape table. The program may take the nominal size plus 4 MB in
// all; it needs about 2.2 MB of its own, so the model may exceed its nominal size by 1 MB.
TEST(ModelParams, EveryConfigurationAllocatesWithinItsNominalSize) {
  for (int order = 4; order <= 7; ++order) {
    for (int pseudo = 0; pseudo <= (order == 7 ? 2 : 0); ++pseudo) {
      for (int memoryIndex = 0; memoryIndex <= 8; ++memoryIndex) {
        for (bool text : {false, true}) {
          ModelConfig config{selectModelParams(order, memoryIndex), order, pseudo, {}};
          if (text) applyTextModeCapacities(config.params);
          ByteHistory history;
          const Model model(config, history);
          const long nominal = (10 + 5 * memoryIndex) * 1'000'000L;
          EXPECT_LE(static_cast<long>(model.allocatedBytes()), nominal + 1'000'000)
              << "order " << order << " pseudo " << pseudo << " memory index " << memoryIndex
              << " text " << text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik
