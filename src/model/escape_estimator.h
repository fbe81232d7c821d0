#pragma once
// Escape estimation. Contexts keep no escape counts of their own: the escape frequency is
// estimated from a shared table of adaptive (escapes, hits) counter pairs, selected by the level,
// the kind of the last two bytes, the context's symbol count and total, and the recent run of
// first-try hits. After the coding the selected pair learns the outcome.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "model/model_params.h"
#include "model/byte_history.h"
#include "format/text_flags.h"

namespace tavik {

struct EscapeCell {
  uint16_t escapes;
  uint16_t hits;
};

// What the extended model's repeat predictor says about a context of one symbol: nothing (no
// prediction), or its predicted byte is the symbol and the prediction was not coded, was coded
// and failed, or was coded and held; or it predicts another byte.
enum class MatchHint : uint8_t { kNoPrediction, kSameNotCoded, kSameFailed, kSameHeld, kOther };

// The extended model's estimate for a first try in a context of one symbol while the repeat
// predictor has a prediction: the probability (of 65536) that the symbol is the byte, learned at
// a rate of 1/2, 1/4 ... down to 1/32.
struct DeterministicCell {
  uint16_t p;
  uint8_t count;  // outcomes learned, at most kDeterministicRateShift
};

class EscapeEstimator {
 public:
  // Slots 0 ... 127 serve the format's model (level, plus 15 after a byte below 64, 31 when the
  // byte before is one too, 7 on a long run of first-try hits). The extended model keeps its own
  // 128 ... 255: its escape levels (128 + rank 1 ... 15) plus 16, 32 and 64 for the same three.
  static constexpr int kSlots = 256;
  static constexpr int kExtendedBase = 128;
  static constexpr int kExtendedRanks = 15;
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
  // kCountGroup[symbolCount] * kClasses: where a count group's cells start within a slot.
  static constexpr std::array<uint16_t, 256> kGroupOffset = [] {
    std::array<uint16_t, 256> o{};
    for (int n = 0; n < 256; ++n) o[n] = static_cast<uint16_t>(kCountGroup[n] * kClasses);
    return o;
  }();
  static int totalClass(uint16_t total) {
    return kTotalClass[total > kMaxClassedTotal ? kMaxClassedTotal : total];
  }

  // Allocates the table (may throw std::bad_alloc); every cell starts at (0, 1).
  // `extended`: the slots of the extended model (escape levels from kExtendedBase on).
  // `variant`: the extended model's rules (ModelChoice::variant): from 1 on with the secondary
  // estimate and the escape bounded by kMostEscape.
  EscapeEstimator(const TextFlags& text, const ByteHistory& history, bool extended = false,
                  int variant = 1);
  // Back to the start state, for a run with these text flags reading this history.
  void reset(const TextFlags& text, const ByteHistory& history);

  // Estimate for the first context tried for a byte (and any context before the first escape).
  // codedLevel: level of the previous byte's coding; repeatMissRun: see the symbol coder;
  // hint: the extended model's repeat prediction for a context of one symbol.
  [[gnu::always_inline]] uint32_t estimateFirstTry(int level, uint8_t symbolCount, uint16_t total,
                                                   uint8_t codedLevel, uint8_t repeatMissRun,
                                                   MatchHint hint = MatchHint::kNoPrediction);
  // Estimate for a context coded after an escape.
  [[gnu::always_inline]] uint32_t estimateAfterEscape(int level, uint8_t symbolCount,
                                                     uint16_t total);

  // Outcome of the coding with the cell selected by the last estimate.
  void firstTryHit() {
    if (deterministic_ != nullptr) learnDeterministic(65535);
    if (secondary_ != nullptr) learnSecondary(0);
    selected_->hits = static_cast<uint16_t>(selected_->hits + 4);
    ++firstTryRun_;
  }
  void firstTryEscape() {
    if (deterministic_ != nullptr) learnDeterministic(0);
    if (secondary_ != nullptr) learnSecondary(65535);
    selected_->escapes = static_cast<uint16_t>(selected_->escapes + 4);
    firstTryRun_ = 0;
  }
  void afterEscapeHit() {
    if (secondary_ != nullptr) learnSecondary(0);
    selected_->hits = static_cast<uint16_t>(selected_->hits + 1);
  }
  void afterEscapeEscape() {
    if (secondary_ != nullptr) learnSecondary(65535);
    selected_->escapes = static_cast<uint16_t>(selected_->escapes + 1);
  }

  const EscapeCell& cell(int slot, int group, int cls) const {
    return cells_[(static_cast<size_t>(slot) * kGroups + group) * kClasses + cls];
  }
  // Consecutive first tries that found their byte; reset by an escape on a first try.
  int32_t firstTryRun() const { return firstTryRun_; }
  // The previous first-try estimate, before the secondary estimate and the text adjustments.
  uint32_t lastEscape() const { return lastEscape_; }
  static constexpr size_t tableBytes() { return sizeof(EscapeCell) * kSlots * kGroups * kClasses; }

  // The deterministic cells: by rank (0 ... kExtendedRanks), total class (the last of
  // kDeterministicClasses takes the larger ones), the three slot features and the hint (1 ... 4).
  static constexpr int kDeterministicClasses = 24;
  static constexpr int kHints = 4;
  static constexpr size_t kDeterministicCells =
      size_t{kExtendedRanks + 1} * kDeterministicClasses * 8 * kHints;
  static constexpr int kDeterministicRateShift = 5;

  // The extended model's secondary estimate of the escape: the escape probability that the
  // cells give, placed on a logistic scale of kSecondaryPoints points, is mapped to an adaptive
  // one per key: first try or after an escape, rank, count group, "the previous byte was coded
  // lower than this context" (first tries only) and "more than two first tries in a row found
  // their byte". The two points around the cells' estimate are interpolated, and both learn the
  // outcome at a rate of 1/16, in the text mode 1/32 (weighted by their share). The estimate used
  // is a mix of the mapped probability and the cells' own, in eighths of the mapped one: on a
  // first try and after an escape, less of it in the text mode than for other data.
  static constexpr int kSecondaryPoints = 17;
  static constexpr int kSecondaryKeys = 2 * (kExtendedRanks + 1) * kGroups * 2 * 2;
  static constexpr size_t kSecondaryCells = size_t{kSecondaryKeys} * kSecondaryPoints;
  static constexpr int kSecondaryRateShift = 4, kSecondaryTextRateShift = 5;
  static constexpr uint32_t kSecondaryFirstTryMix = 4, kSecondaryFirstTryTextMix = 3;
  static constexpr uint32_t kSecondaryAfterEscapeMix = 2, kSecondaryAfterEscapeTextMix = 1;
  static constexpr int kSecondaryWeightBits = 12;
  static constexpr int32_t kSecondaryWeightOne = 1 << kSecondaryWeightBits;

  // The extended model's deterministic and secondary estimates stay at most this, so that a
  // coding step's total (a context's total, the repeat bonus and the escape) stays within the
  // coder's least range, 2^15.
  static constexpr uint32_t kMostEscape = 16384;

  // The rule tests set cells and the carried state to the cases they check.
  friend struct EscapeEstimatorState;

 private:
  int32_t firstTryRun_ = 0;
  uint32_t lastEscape_ = 1;

  // An estimate below half of the last one is raised by 1, and by `extra` more when it is still
  // below a quarter of it (computed without branches: the drops follow the data).
  uint32_t raiseAfterDrop(uint32_t e, uint32_t extra) const {
    const uint32_t below = 2 * e < lastEscape_;
    e += below;
    return e + extra * (below & (4 * e < lastEscape_));
  }
  [[gnu::always_inline]] EscapeCell& select(int level, bool firstTry, uint8_t symbolCount,
                                            uint16_t total, int& cls);
  // The three slot features of select as a number 0 ... 7.
  [[gnu::always_inline]] int features(bool firstTry) const {
    return ((*history_)[0] < 64 ? 1 : 0) | ((*history_)[1] < 64 ? 2 : 0) |
           (firstTry && firstTryRun_ > 16 ? 4 : 0);
  }
  // The deterministic estimate in place of e (the estimate of the escape cells): the cell's
  // probability, which starts at what e says.
  [[gnu::always_inline]] uint32_t estimateDeterministic(int level, uint16_t total, int cls,
                                                        MatchHint hint, uint32_t e);
  void learnDeterministic(int32_t target) {
    DeterministicCell& d = *deterministic_;
    if (d.count < kDeterministicRateShift) ++d.count;
    d.p = static_cast<uint16_t>(d.p + ((target - int32_t{d.p}) >> d.count));
    if (d.p < kLeastDeterministic) d.p = kLeastDeterministic;
    deterministic_ = nullptr;
  }
  static constexpr uint16_t kLeastDeterministic = 64;
  // The secondary estimate in place of e (the estimate of the cells or of the deterministic
  // cell) of a first try (codedLower: the previous byte was coded lower than this context) or of
  // a context after an escape; selects the points that learn the outcome.
  [[gnu::always_inline]] uint32_t estimateSecondary(int level, uint8_t symbolCount, uint16_t total,
                                                    uint32_t e, bool afterEscape, bool codedLower);
  void learnSecondary(int32_t target) {
    uint16_t* const c = secondary_;
    const int32_t upper = secondaryWeight_;
    const int32_t lower = kSecondaryWeightOne - upper;
    const int shift = kSecondaryWeightBits + rateShift_;
    c[0] = static_cast<uint16_t>(c[0] + (((target - int32_t{c[0]}) * lower) >> shift));
    c[1] = static_cast<uint16_t>(c[1] + (((target - int32_t{c[1]}) * upper) >> shift));
    secondary_ = nullptr;
  }
  // A cell that has never recorded a hit takes half of its lower neighbour's counts.
  void fillYoung(EscapeCell& c, int cls);

  // The text adjustments by the most recent byte, set up from the text flags: added to the
  // estimate, and whether the estimate becomes 1 (kToOne; kToOneAfterSpace: when the byte before
  // the line end is a space, lineEndBack places back).
  static constexpr uint8_t kToOne = 1;
  static constexpr uint8_t kToOneAfterSpace = 2;
  std::array<uint8_t, 256> textAdd_{};
  std::array<uint8_t, 256> textToOne_{};
  int lineEndBack_ = 1;

  // The slot steps of the three features (see kSlots).
  uint8_t stepLow0_ = 15, stepLow1_ = 31, stepRun_ = 7;
  bool textAdjust_ = false;
  const ByteHistory* history_;
  std::unique_ptr<EscapeCell[]> cells_;
  EscapeCell* selected_ = nullptr;
  std::unique_ptr<DeterministicCell[]> deterministicCells_;  // the extended model's
  DeterministicCell* deterministic_ = nullptr;               // selected by the last first try
  // The extended model's secondary points: escape probabilities of 65536.
  std::unique_ptr<uint16_t[]> secondaryCells_;
  uint16_t* secondary_ = nullptr;  // the lower of the two points of the last estimate
  uint32_t mostEscape_;            // kMostEscape, or no bound (variant 0)
  int32_t secondaryWeight_ = 0;    // the upper point's share, of kSecondaryWeightOne
  uint32_t mixFirstTry_ = kSecondaryFirstTryMix;  // in eighths, by the text flags
  uint32_t mixAfterEscape_ = kSecondaryAfterEscapeMix;
  int rateShift_ = kSecondaryRateShift;
};

// Inline: one estimate per coded context.

inline EscapeCell& EscapeEstimator::select(int level, bool firstTry, uint8_t symbolCount, uint16_t total,
                                    int& cls) {
  // Bytes below 64 (both top bits clear) are control characters, space, digits and most
  // punctuation.
  int slot = level;
  if ((*history_)[0] < 64) slot += stepLow0_;
  if ((*history_)[1] < 64) slot += stepLow1_;
  if (firstTry && firstTryRun_ > 16) slot += stepRun_;
  cls = totalClass(total);
  EscapeCell& c =
      cells_[static_cast<size_t>(slot) * (kGroups * kClasses) + kGroupOffset[symbolCount] + cls];
  selected_ = &c;
  return c;
}

inline void EscapeEstimator::fillYoung(EscapeCell& c, int cls) {
  if (c.hits != 1) return;
  const EscapeCell& neighbour = cls > 0 ? (&c)[-1] : c;
  c.hits = static_cast<uint16_t>((neighbour.hits >> 1) + 1);
  c.escapes = static_cast<uint16_t>(c.escapes + (neighbour.escapes >> 1));
}

inline uint32_t EscapeEstimator::estimateDeterministic(int level, uint16_t total, int cls,
                                                       MatchHint hint, uint32_t e) {
  const size_t rank = static_cast<size_t>(level - kExtendedBase);
  const size_t c =
      static_cast<size_t>(cls < kDeterministicClasses ? cls : kDeterministicClasses - 1);
  const size_t h = static_cast<size_t>(hint) - 1;
  DeterministicCell& d = deterministicCells_
      [((rank * kDeterministicClasses + c) * 8 + static_cast<size_t>(features(true))) * kHints + h];
  deterministic_ = &d;
  if (d.count == 0) {
    const uint32_t p = (uint32_t{total} << 16) / (uint32_t{total} + e);
    d.p = static_cast<uint16_t>(p > 65535                 ? 65535
                                : p < kLeastDeterministic ? kLeastDeterministic
                                                          : p);
  }
  return static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{total} * (65536u - d.p) / d.p, mostEscape_));
}

// The secondary estimate's logistic scale: ln(p / (1 - p)) in 1/256 steps.
namespace escape_detail {
constexpr double lnOf(double x) {
  // x > 0: x = m * 2^k with m in [1, 2), ln m by its atanh series.
  int k = 0;
  while (x >= 2) x /= 2, ++k;
  while (x < 1) x *= 2, --k;
  const double z = (x - 1) / (x + 1), z2 = z * z;
  double term = z, sum = 0;
  for (int i = 1; i < 60; i += 2) sum += term / i, term *= z2;
  return 2 * sum + k * 0.69314718055994530942;
}
// log2(x) in 1/256 steps for x of 1 ... 2^16: the top bit's place and 8 bits of the rest, by
// a table of log2(1 + i / 256).
inline constexpr std::array<uint8_t, 256> kLog2Fraction = [] {
  std::array<uint8_t, 256> f{};
  for (int i = 0; i < 256; ++i) {
    const double v = 256 * lnOf(1 + i / 256.0) / 0.69314718055994530942 + 0.5;
    f[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
  return f;
}();
[[gnu::always_inline]] inline int32_t log2Of(uint32_t x) {
  const int top = 31 - __builtin_clz(x);
  const uint32_t rest = top >= 8 ? x >> (top - 8) : x << (8 - top);  // 256 ... 511
  return top * 256 + kLog2Fraction[rest & 255];
}

// The escape probability (of 65536) at each point of the secondary scale.
inline constexpr std::array<uint16_t, EscapeEstimator::kSecondaryPoints> kPointProbability = [] {
  std::array<uint16_t, EscapeEstimator::kSecondaryPoints> a{};
  for (int j = 0; j < EscapeEstimator::kSecondaryPoints; ++j) {
    const double st = (j * 4096.0 / (EscapeEstimator::kSecondaryPoints - 1) - 2048) / 256;
    // 1 / (1 + e^-st) by e^-st = 1 / e^st, e^st by its series after halving.
    double x = st / 64, t = 1, sum = 1;
    for (int i = 1; i < 20; ++i) t *= x / i, sum += t;
    for (int i = 0; i < 6; ++i) sum *= sum;
    const double v = 65536 * sum / (1 + sum);
    a[j] = static_cast<uint16_t>(v > 65535 ? 65535 : v < 1 ? 1 : v);
  }
  return a;
}();
}  // namespace escape_detail

inline uint32_t EscapeEstimator::estimateSecondary(int level, uint8_t symbolCount, uint16_t total,
                                                   uint32_t e, bool afterEscape, bool codedLower) {
  // The cells' estimate on the logistic scale: ln(e / total), from base-2 logarithms (no
  // division), in 1/256 steps within +-2047, plus 2048.
  if (e > 65535) e = 65535;
  const int32_t logOdds =
      (escape_detail::log2Of(e) - escape_detail::log2Of(total == 0 ? 1u : total)) * 177 / 256;
  const int32_t s = (logOdds > 2047 ? 2047 : logOdds < -2047 ? -2047 : logOdds) + 2048;
  static_assert(4096 % (kSecondaryPoints - 1) == 0);  // the last point is the 4096th step
  constexpr int32_t kStep = 4096 / (kSecondaryPoints - 1);
  const int32_t j = s / kStep;
  secondaryWeight_ = (s % kStep) * (kSecondaryWeightOne / kStep);
  const size_t key =
      (((size_t{afterEscape} * (kExtendedRanks + 1) + static_cast<size_t>(level - kExtendedBase)) *
            kGroups +
        kCountGroup[symbolCount]) *
           2 +
       size_t{codedLower}) *
          2 +
      size_t{firstTryRun_ > 2};
  uint16_t* const c = &secondaryCells_[key * kSecondaryPoints + static_cast<size_t>(j)];
  secondary_ = c;
  const uint32_t mapped =
      static_cast<uint32_t>((int64_t{c[0]} * (kSecondaryWeightOne - secondaryWeight_) +
                             int64_t{c[1]} * secondaryWeight_) >>
                            kSecondaryWeightBits);
  // The cells' estimate as a probability, from the scale's points as they start.
  const uint32_t p = static_cast<uint32_t>(
      (int64_t{escape_detail::kPointProbability[static_cast<size_t>(j)]} *
           (kSecondaryWeightOne - secondaryWeight_) +
       int64_t{escape_detail::kPointProbability[static_cast<size_t>(j) + 1]} * secondaryWeight_) >>
      kSecondaryWeightBits);
  const uint32_t mix = afterEscape ? mixAfterEscape_ : mixFirstTry_;
  const uint32_t mixed = (mix * mapped + (8 - mix) * p) / 8;
  const uint32_t q = mixed < 1 ? 1 : mixed > 65000 ? 65000 : mixed;
  // Back to an escape frequency against the total, rounded.
  return std::min((uint32_t{total} * q + (65536 - q) / 2) / (65536 - q), kMostEscape);
}

inline uint32_t EscapeEstimator::estimateFirstTry(int level, uint8_t symbolCount, uint16_t total,
                                                  uint8_t codedLevel, uint8_t repeatMissRun,
                                                  MatchHint hint) {
  int cls;
  EscapeCell& c = select(level, true, symbolCount, total, cls);
  const uint32_t n = uint32_t{c.escapes} + c.hits;
  uint32_t e;
  if (n > 32) {
    e = uint32_t{c.escapes} * total / c.hits;
    if (e > 300) {
      if (n < 80)
        e = 300;
      else if (e > 1200)
        e = 1200;
    }
    e = raiseAfterDrop(e, 2);
    if (n > 2000) {
      c.hits = static_cast<uint16_t>(c.hits - (c.hits >> 1));
      c.escapes = static_cast<uint16_t>(c.escapes >> 1);
    }
  } else {
    fillYoung(c, cls);
    e = uint32_t{symbolCount} * 8;
  }
  // The previous byte was coded lower than this context: escapes are likelier.
  if (codedLevel < level) e += repeatMissRun != 0 ? 4u : 1u;
  if (e == 0) e = 1;
  deterministic_ = nullptr;
  secondary_ = nullptr;
  if (hint != MatchHint::kNoPrediction && symbolCount == 1 && deterministicCells_ != nullptr) {
    e = estimateDeterministic(level, total, cls, hint, e);
    if (e == 0) e = 1;
  }
  // The drops that raiseAfterDrop sees are those of the cells' (or the deterministic) estimate.
  lastEscape_ = e;
  if (deterministic_ == nullptr && secondaryCells_ != nullptr) {
    e = estimateSecondary(level, symbolCount, total, e, false, codedLevel < level);
    if (e == 0) e = 1;
  }

  if (textAdjust_) {
    const uint8_t h0 = (*history_)[0];
    e += textAdd_[h0];
    const uint8_t toOne = textToOne_[h0];
    if (toOne != 0 && (toOne == kToOne || (*history_)[lineEndBack_] == 0x20)) e = 1;
  }
  return e;
}

inline uint32_t EscapeEstimator::estimateAfterEscape(int level, uint8_t symbolCount, uint16_t total) {
  int cls;
  EscapeCell& c = select(level, false, symbolCount, total, cls);
  const uint32_t n = uint32_t{c.escapes} + c.hits;
  uint32_t e;
  if (n > 7) {
    e = uint32_t{c.escapes} * total / c.hits;
    if (e == 0) {
      e = 1;
    } else if (e > 600) {
      if (n < 140)
        e = 600;
      else if (e > 1530)
        e = 1530;
    }
    e = raiseAfterDrop(e, 3);
    if (n > 2000) {
      c.hits = static_cast<uint16_t>((c.hits >> 1) + 1);
      c.escapes = static_cast<uint16_t>(c.escapes >> 1);
    }
  } else {
    fillYoung(c, cls);
    e = (uint32_t{kCountGroup[symbolCount]} + 1) * 8;
  }
  secondary_ = nullptr;
  if (secondaryCells_ != nullptr) {
    e = estimateSecondary(level, symbolCount, total, e, true, false);
    if (e == 0) e = 1;
  }
  return e;
}

}  // namespace tavik
