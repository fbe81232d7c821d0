#pragma once
// The context model's parameters: which levels an order stores and how many records each
// level's pools hold. The capacities are part of the compressed format: running out of a pool
// changes what the model knows, so both sides must use the same numbers.
//
// Two configurations of the one model: the format's (orders 4 ... 7, 10 ... 50 MB), whose level
// sets and capacities are fixed tables, and the extended model (orders up to 64, memory up to
// several GB), whose level sets and capacities are derived from the order and the memory by
// selectExtendedParams. Levels above kFormatMaxLevel exist only in the extended model; their
// contexts are identified by a hash of their bytes (model.h).

#include <array>
#include <cstddef>
#include <cstdint>

#include "format/stream_settings.h"
#include "model/byte_history.h"

namespace tavik {

inline constexpr int kFormatMaxLevel = 7;
inline constexpr int kMaxLevel = 64;
inline constexpr int kLevelSlots = kMaxLevel + 1;  // arrays indexed by level 0 ... 64

// The extended model's orders and memory sizes (in MB of 10^6 bytes).
inline constexpr int kMinExtendedOrder = ModelChoice::kLowestOrder;
inline constexpr int kMaxExtendedOrder = ModelChoice::kHighestOrder;
inline constexpr int kMinExtendedMb = ModelChoice::kLeastMb;
inline constexpr int kMaxExtendedMb = ModelChoice::kMostMb;
static_assert(kMaxExtendedOrder <= kMaxLevel && kMaxExtendedOrder <= ByteHistory::kLongSize);

struct ModelParams {
  std::array<uint32_t, kLevelSlots> contextCapacity{};  // 0 for levels that are not stored
  std::array<uint32_t, kLevelSlots> symbolCapacity{};   // 0 for levels that are not stored
  std::array<uint8_t, kLevelSlots> nextLowerLevel{};    // stored level -> next lower stored level (0 below 1)
  std::array<uint8_t, kLevelSlots> levelCount{};        // stored levels at or below a stored level (or 0)
  // The extended model's repeat predictor (model/match_model.h): its ring of 2^matchBufferBits
  // bytes and its table of 2^matchTableBits positions; 0 for none.
  uint8_t matchBufferBits = 0;
  uint8_t matchTableBits = 0;

  bool operator==(const ModelParams&) const = default;
};

// order 4 ... 7 (pseudo orders use 7), memoryIndex 0 ... 8 (10 ... 50 MB in steps of 5).
ModelParams selectModelParams(int order, int memoryIndex);
// The text mode's larger level-1 and level-2 pools.
void applyTextModeCapacities(ModelParams& params);

// The extended model of `order` (kMinExtendedOrder ... kMaxExtendedOrder) in `memoryMb` MB
// (kMinExtendedMb ... kMaxExtendedMb): its stored levels and their capacities. The pools take at
// most memoryMb * 10^6 bytes with the escape table (fewer where every level is at its largest).
ModelParams selectExtendedParams(int order, int memoryMb, bool textMode);
// The bytes the pools of `params` take (records, index tables and entry arenas).
uint64_t poolBytes(const ModelParams& params, int order);

// Per-level constants, indexed by level; the levels above the format's take level 7's. The
// level-0 entry of kRescaleLimit is the start value of the order-0 table's adaptive limit.
namespace detail {
template <class T, size_t N>
constexpr std::array<T, kLevelSlots> extendLevels(const std::array<T, N>& format) {
  std::array<T, kLevelSlots> all{};
  for (size_t i = 0; i < all.size(); ++i) all[i] = format[i < N ? i : N - 1];
  return all;
}
}  // namespace detail
inline constexpr std::array<uint16_t, kLevelSlots> kRescaleLimit =
    detail::extendLevels<uint16_t, 8>({1151, 8440, 8184, 8184, 6136, 6136, 6136, 6136});
inline constexpr std::array<uint8_t, kLevelSlots> kUsageCap =
    detail::extendLevels<uint8_t, 8>({0, 100, 100, 100, 100, 150, 150, 150});
inline constexpr std::array<uint8_t, kLevelSlots> kInitialUsage =
    detail::extendLevels<uint8_t, 8>({0, 1, 0, 0, 0, 0, 0, 0});

// Free symbol entries are carved from a level's pool in chunks of this many.
inline constexpr uint32_t kCarveChunk = 16383;

}  // namespace tavik
