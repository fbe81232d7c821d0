#include "model/escape_estimator.h"

#include <algorithm>
#include <cstring>

namespace tavik {

EscapeEstimator::EscapeEstimator(const TextFlags& text, const ByteHistory& history, bool extended,
                                 int variant)
    : cells_(new EscapeCell[static_cast<size_t>(kSlots) * kGroups * kClasses]),
      mostEscape_(variant >= 1 ? kMostEscape : UINT32_MAX) {
  if (extended) {
    stepLow0_ = 16;
    stepLow1_ = 32;
    stepRun_ = 64;
    deterministicCells_.reset(new DeterministicCell[kDeterministicCells]);
    if (variant >= 1) secondaryCells_.reset(new uint16_t[kSecondaryCells]);
  }
  reset(text, history);
}

void EscapeEstimator::reset(const TextFlags& text, const ByteHistory& history) {
  history_ = &history;
  // With spaced punctuation: more escapes after a space; none after a capital mark followed by
  // a space, a line end after a space, or a carriage return.
  textAdjust_ = text.spacedPunctuation;
  textAdd_.fill(0);
  textToOne_.fill(0);
  if (textAdjust_) {
    textAdd_[0x20] = 18;
    if (text.spaceAfterCapMark) textToOne_[kCapitalMark] = kToOne;
    textToOne_[0x0A] = kToOneAfterSpace;
    if (text.crlfLines) textToOne_[0x0D] = kToOne;
  }
  lineEndBack_ = text.crlfLines ? 2 : 1;
  const bool textMode = text.englishText || text.russianText;
  mixFirstTry_ = textMode ? kSecondaryFirstTryTextMix : kSecondaryFirstTryMix;
  mixAfterEscape_ = textMode ? kSecondaryAfterEscapeTextMix : kSecondaryAfterEscapeMix;
  rateShift_ = textMode ? kSecondaryTextRateShift : kSecondaryRateShift;
  // The first cell, then the filled part copied onto the rest, doubling: a few block copies
  // instead of a store per cell.
  constexpr size_t kCells = static_cast<size_t>(kSlots) * kGroups * kClasses;
  cells_[0] = {0, 1};
  for (size_t filled = 1; filled < kCells; filled *= 2)
    std::memcpy(&cells_[filled], &cells_[0],
                sizeof(EscapeCell) * std::min(filled, kCells - filled));
  selected_ = nullptr;
  deterministic_ = nullptr;
  if (deterministicCells_ != nullptr)
    std::fill(deterministicCells_.get(), deterministicCells_.get() + kDeterministicCells,
              DeterministicCell{0, 0});
  if (secondaryCells_ != nullptr)
    for (size_t k = 0; k < kSecondaryCells; ++k)
      secondaryCells_[k] = escape_detail::kPointProbability[k % kSecondaryPoints];
  secondary_ = nullptr;
  firstTryRun_ = 0;
  lastEscape_ = 1;
}

}  // namespace tavik
