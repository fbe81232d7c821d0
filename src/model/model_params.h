#pragma once
// The context model's parameters: which levels an order stores and how many records each
// level's pools hold. The capacities are part of the compressed format: running out of a pool
// changes what the model knows, so both sides must use the same numbers.

#include <array>
#include <cstdint>

namespace tavik {

inline constexpr int kMaxLevel = 7;
inline constexpr int kLevelSlots = kMaxLevel + 1;  // arrays indexed by level 0 ... 7

struct ModelParams {
  std::array<uint32_t, kLevelSlots> contextCapacity{};  // 0 for levels that are not stored
  std::array<uint32_t, kLevelSlots> symbolCapacity{};   // 0 for levels that are not stored
  std::array<uint8_t, kLevelSlots> nextLowerLevel{};    // stored level -> next lower stored level (0 below 1)
  std::array<uint8_t, kLevelSlots> levelCount{};        // stored levels at or below a stored level (or 0)

  bool operator==(const ModelParams&) const = default;
};

// order 4 ... 7 (pseudo orders use 7), memoryIndex 0 ... 8 (10 ... 50 MB in steps of 5).
ModelParams selectModelParams(int order, int memoryIndex);
// The text mode's larger level-1 and level-2 pools.
void applyTextModeCapacities(ModelParams& params);

// Per-level constants, indexed by level. The level-0 entry of kRescaleLimit is the start value of
// the order-0 table's adaptive limit.
inline constexpr std::array<uint16_t, kLevelSlots> kRescaleLimit = {1151, 8440, 8184, 8184,
                                                                    6136, 6136, 6136, 6136};
inline constexpr std::array<uint8_t, kLevelSlots> kUsageCap = {0, 100, 100, 100, 100, 150, 150, 150};
inline constexpr std::array<uint8_t, kLevelSlots> kInitialUsage = {0, 1, 0, 0, 0, 0, 0, 0};

// Free symbol entries are carved from a level's pool in chunks of this many.
inline constexpr uint32_t kCarveChunk = 16383;

}  // namespace tavik
