#include "model/escape_estimator.h"

namespace tavik {

EscapeEstimator::EscapeEstimator(const TextFlags& text, const ByteHistory& history)
    : cells_(new EscapeCell[static_cast<size_t>(kSlots) * kGroups * kClasses]) {
  reset(text, history);
}

void EscapeEstimator::reset(const TextFlags& text, const ByteHistory& history) {
  text_ = text;
  history_ = &history;
  for (size_t i = 0; i < static_cast<size_t>(kSlots) * kGroups * kClasses; ++i) cells_[i] = {0, 1};
  selected_ = nullptr;
  firstTryRun = 0;
  lastEscape = 1;
}

}  // namespace tavik
