#pragma once
// Escape estimation. Contexts keep no escape counts of their own: the escape frequency is
// estimated from a shared table of adaptive (escapes, hits) counter pairs, selected by the level,
// the kind of the last two bytes, the context's symbol count and total, and the recent run of
// first-try hits. After the coding the selected pair learns the outcome.

#include <array>
#include <cstdint>
#include <memory>

#include "model/model_params.h"
#include "pipeline/byte_history.h"
#include "text/text_flags.h"

namespace tavik {

struct EscapeCell {
  uint16_t escapes;
  uint16_t hits;
};

class EscapeEstimator {
 public:
  static constexpr int kSlots = 128;
  static constexpr int kGroups = 7;
  static constexpr int kClasses = 39;
  static constexpr uint16_t kMaxClassedTotal = 8743;  // larger totals use the last class

  // countGroup[symbolCount] and totalClass[total] (total <= kMaxClassedTotal).
  static constexpr std::array<uint8_t, 256> kCountGroup = [] {
    std::array<uint8_t, 256> g{};
    for (int n = 0; n < 256; ++n)
      g[n] = n <= 1 ? 0 : n == 2 ? 1 : n == 3 ? 2 : n <= 5 ? 3 : n <= 8 ? 4 : n <= 14 ? 5 : 6;
    return g;
  }();
  static constexpr std::array<uint8_t, kMaxClassedTotal + 1> kTotalClass = [] {
    std::array<uint8_t, kMaxClassedTotal + 1> c{};
    for (int t = 0; t <= kMaxClassedTotal; ++t)
      c[t] = static_cast<uint8_t>(t < 56    ? t / 8
                                  : t < 88  ? 7 + (t - 56) / 16
                                  : t < 184 ? 9 + (t - 88) / 32
                                  : t < 744 ? 12 + (t - 184) / 80
                                            : 19 + (t - 744) / 400);
    return c;
  }();
  static int totalClass(uint16_t total) {
    return kTotalClass[total > kMaxClassedTotal ? kMaxClassedTotal : total];
  }

  // Allocates the table (may throw std::bad_alloc); every cell starts at (0, 1).
  EscapeEstimator(const TextFlags& text, const ByteHistory& history);

  // Estimate for the first context tried for a byte (and any context before the first escape).
  // codedLevel: level of the previous byte's coding; repeatMissRun: see the symbol coder.
  uint32_t estimateFirstTry(int level, uint8_t symbolCount, uint16_t total, uint8_t codedLevel,
                            uint8_t repeatMissRun);
  // Estimate for a context coded after an escape.
  uint32_t estimateAfterEscape(int level, uint8_t symbolCount, uint16_t total);

  // Outcome of the coding with the cell selected by the last estimate.
  void firstTryHit() {
    selected_->hits = static_cast<uint16_t>(selected_->hits + 4);
    ++firstTryRun;
  }
  void firstTryEscape() {
    selected_->escapes = static_cast<uint16_t>(selected_->escapes + 4);
    firstTryRun = 0;
  }
  void afterEscapeHit() { selected_->hits = static_cast<uint16_t>(selected_->hits + 1); }
  void afterEscapeEscape() { selected_->escapes = static_cast<uint16_t>(selected_->escapes + 1); }

  EscapeCell& cell(int slot, int group, int cls) {
    return cells_[(static_cast<size_t>(slot) * kGroups + group) * kClasses + cls];
  }
  static constexpr size_t tableBytes() { return sizeof(EscapeCell) * kSlots * kGroups * kClasses; }

  // Consecutive first tries that found their byte; reset by an escape on a first try.
  int32_t firstTryRun = 0;
  // The previous first-try estimate, before the text adjustments.
  uint32_t lastEscape = 1;

 private:
  EscapeCell& select(int level, bool firstTry, uint8_t symbolCount, uint16_t total, int& cls);
  // A cell that has never recorded a hit takes half of its lower neighbour's counts.
  void fillYoung(EscapeCell& c, int cls);

  const TextFlags text_;
  const ByteHistory& history_;
  std::unique_ptr<EscapeCell[]> cells_;
  EscapeCell* selected_ = nullptr;
};

}  // namespace tavik
