#pragma once
// How strongly the repeat bonus favours a context's lastHit symbol. The symbol coder counts how
// often the lastHit symbol was (hits) or was not (misses) the coded one; every 64 bytes the
// counters are turned into repeatShift: many misses give a large shift, that is a small bonus.

#include <array>
#include <cstdint>

namespace tavik {

// Indexed by 100 * (misses + 1) / (misses + hits + 2).
inline constexpr std::array<uint8_t, 101> kRepeatShiftTable = [] {
  std::array<uint8_t, 101> t{};
  for (int i = 0; i <= 100; ++i)
    t[i] = i <= 27 ? 0 : i <= 36 ? 1 : i <= 44 ? 2 : i <= 51 ? 3 : i <= 59 ? 4 : 5;
  return t;
}();

struct RepeatStats {
  int32_t misses = 0;
  int32_t hits = 0;
  uint8_t shift = 4;

  // The every-64-bytes step: too few observations keep the neutral shift 4; past 365 the
  // counters are halved so that they follow changes in the data.
  void adapt() {
    const int32_t sum = misses + hits;
    if (sum <= 50) {
      shift = 4;
      return;
    }
    const int32_t index = ((misses * 5 + 5) * 20) / (sum + 2);
    shift = kRepeatShiftTable[index];
    if (sum > 365) {
      misses >>= 1;
      hits >>= 1;
    }
  }
};

}  // namespace tavik
