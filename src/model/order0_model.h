#pragma once
// The two fallback tables that need no history. The order-0 table counts every byte value seen
// so far and keeps them sorted by count, most frequent first, with an escape to the order -1
// table; the order -1 table holds the values never coded, each with frequency 1, so every value
// is coded there exactly once in a run.

#include <array>
#include <cstdint>

#include "common/error.h"
#include "model/block_search.h"
#include "model/model_params.h"

namespace tavik {

// Positions 1 ... 256 hold bytes, position 257 the escape.
class Order0Model {
 public:
  static constexpr int kEscape = 257;

  Order0Model() {
    for (int p = 1; p <= 256; ++p) symbolAt_[p] = static_cast<uint8_t>(p - 1);
    for (int b = 0; b < 256; ++b) rankOf_[b] = b + 1;
    countAt_[0] = 0;
    for (int p = 1; p <= 256; ++p) countAt_[p] = 1;
    for (int p = 1; p <= 257; ++p) cumAbove_[p] = 27;
    cumAbove_[258] = 0;
  }

  uint32_t freqAt(int p) const { return cumAbove_[p] - cumAbove_[p + 1]; }
  uint32_t total() const { return cumAbove_[1]; }

  // Codes the byte at position p (encoder) or finds the position (decoder, p ignored), skipping
  // the byte values whose stamp equals `stamp`. The escape interval sits at the bottom, position
  // 256 just above it and position 1 at the top. Returns the position, kEscape for an escape.
  //
  // The excluded frequencies are summed in byte-value order, with vector instructions (eight
  // lanes where `wide`, see wideSearchAvailable()).
  template <class Coder>
  int code(Coder& coder, int p, const uint32_t* excludeStamp, uint32_t stamp, bool wide = false) {
    if constexpr (Coder::kDecoding) {
      const uint32_t excludedAll = sumExcluded(freqOf_.data(), excludeStamp, stamp, wide);
      const uint32_t total = cumAbove_[1] - excludedAll;
      // Only damaged data can exclude everything while no escape is left.
      if (total == 0) [[unlikely]]
        failCorrupt();
      const uint32_t t = coder.getFreq(total);
      // Position q spans [y(q + 1), y(q)), where y(q) sums the escape and the offered
      // frequencies at q and below; y(1) is the total. The search walks from the end nearer
      // to the target.
      const auto offeredAt = [&](int q) {
        return excludeStamp[symbolAt_[q]] == stamp ? 0 : freqAt(q);
      };
      if (t >= total / 2) {
        uint32_t upper = total;  // y(q)
        for (int q = 1; q <= 256; ++q) {
          const uint32_t f = offeredAt(q);
          if (upper - f <= t) {
            coder.code(upper - f, f, total);
            return q;
          }
          upper -= f;
        }
        coder.code(0, upper, total);
        return kEscape;
      }
      uint32_t lower = cumAbove_[kEscape];  // y(q + 1)
      if (t < lower) {
        coder.code(0, lower, total);
        return kEscape;
      }
      for (int q = 256; q >= 1; --q) {
        const uint32_t f = offeredAt(q);
        if (t < lower + f) {
          coder.code(lower, f, total);
          return q;
        }
        lower += f;
      }
      failCorrupt();  // not reached: y(1) is the total, and t is below it
    } else {
      const auto [excludedAll, excludedAbove] =
          sumExcluded(freqOf_.data(), rankOf_.data(), excludeStamp, stamp, p, wide);
      const uint32_t total = cumAbove_[1] - excludedAll;
      if (freqAt(p) == 0) {
        coder.code(0, cumAbove_[kEscape], total);
        return kEscape;
      }
      coder.code(cumAbove_[p + 1] - excludedAbove, freqAt(p), total);
      return p;
    }
  }

  // After a byte coded here or at order -1, with its position p from before the update.
  // order0Hits and highestHits are the counts of bytes coded at order 0 and at the highest level.
  void update(int p, int32_t order0Hits, int32_t highestHits) {
    if ((order0Hits + 1) % 1024 == 0) {
      if (order0Hits <= 3 * highestHits)
        limit_ = 1407;
      else if (order0Hits / (highestHits + 1) <= 10)
        limit_ = 6143;
      else
        limit_ = 32767;
    }
    if (cumAbove_[1] >= limit_) rescale();
    // Promote the byte to the first position holding its count, so the table stays sorted.
    int i = p;
    while (countAt_[i - 1] == countAt_[p]) --i;
    if (i < p) {
      const uint8_t a = symbolAt_[i], b = symbolAt_[p];
      symbolAt_[i] = b;
      symbolAt_[p] = a;
      rankOf_[b] = i;
      rankOf_[a] = p;
    }
    countAt_[i] += 2;
    freqOf_[symbolAt_[i]] += 2;
    for (int q = 1; q <= i; ++q) cumAbove_[q] += 2;
  }

  // Once every value is known the escape is never needed again.
  void removeEscape() {
    const uint32_t esc = cumAbove_[kEscape] - cumAbove_[kEscape + 1];
    for (int q = 1; q <= kEscape; ++q) cumAbove_[q] -= esc;
  }

  // Read-only views of the table.
  int32_t rankOf(int b) const { return rankOf_[b]; }
  uint8_t symbolAt(int p) const { return symbolAt_[p]; }
  uint32_t freqOf(int b) const { return freqOf_[b]; }
  int32_t countAt(int p) const { return countAt_[p]; }
  uint32_t cumAbove(int p) const { return cumAbove_[p]; }
  uint32_t limit() const { return limit_; }

 private:
  std::array<uint8_t, 257> symbolAt_{};   // [1 ... 256]
  std::array<int32_t, 256> rankOf_{};     // position of each byte value
  std::array<uint32_t, 256> freqOf_{};    // frequency of each byte value: freqAt(rankOf_[b])
  std::array<int32_t, 257> countAt_{};    // [0 ... 256]: frequency + 1; [0] is a sentinel
  std::array<uint32_t, 259> cumAbove_{};  // [1 ... 258]: sum of the frequencies at p ... 257
  uint32_t limit_ = kRescaleLimit[0];

  // Every frequency f becomes (f + 1) >> 1 and the escape shrinks by one (down to 1).
  void rescale() {
    uint32_t esc = cumAbove_[kEscape];
    if (esc > 1) --esc;
    uint32_t run = esc;
    for (int q = 256; q >= 0; --q) {
      cumAbove_[q + 1] = run;
      countAt_[q] = (countAt_[q] + 2) >> 1;
      run += static_cast<uint32_t>(countAt_[q] - 1);
    }
    for (int q = 1; q <= 256; ++q) freqOf_[symbolAt_[q]] = static_cast<uint32_t>(countAt_[q] - 1);
  }
};

class OrderMinus1Model {
 public:
  OrderMinus1Model() {
    for (int i = 0; i <= 256; ++i) remaining_[i] = static_cast<uint32_t>(256 - i);
  }

  // Codes (encoder) or finds (decoder) a byte value not coded here before and uses it up.
  // Returns the byte.
  template <class Coder>
  int code(Coder& coder, int ch) {
    if constexpr (Coder::kDecoding) {
      if (remaining_[0] == 0) [[unlikely]]
        failCorrupt();  // only damaged data escapes once every value is known
      const uint32_t t = coder.getFreq(remaining_[0]);
      int lo = 1, hi = 257;
      while (lo < hi) {
        const int mid = (lo + hi) >> 1;
        if (remaining_[mid] > t)
          lo = mid + 1;
        else
          hi = mid;
      }
      ch = lo - 1;
    }
    coder.code(remaining_[ch + 1], remaining_[ch] - remaining_[ch + 1], remaining_[0]);
    for (int i = 0; i <= ch; ++i) --remaining_[i];
    return ch;
  }

  bool exhausted() const { return remaining_[0] == 0; }
  uint32_t remaining(int i) const { return remaining_[i]; }

 private:
  std::array<uint32_t, 257> remaining_{};  // byte values >= i not yet coded here
};

}  // namespace tavik
