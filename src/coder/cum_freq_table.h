#pragma once
// A small adaptive table of cumulative counts: symbol s owns [T[s], T[s+1]), the total is
// T[N-1]. After every coding the symbol's count grows by a fixed increment, and the table is
// halved when the total passes the instance's limit.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavik {

struct CumFreqSettings {
  int entries;          // N: symbols are 0 .. N-2
  uint32_t increment;
  uint32_t limit;
  bool halveAtLimit;    // true: halve when total >= limit; false: when total > limit
};

inline constexpr CumFreqSettings kByteRunLengths{192, 120, 4096, false};
inline constexpr CumFreqSettings kDeltaRunLengths{255, 20, 768, false};
inline constexpr CumFreqSettings kSideValues{10, 100, 16383, true};

// The arithmetic on cumulative counts t, where t[0] is 0, symbol s owns [t[s], t[s+1]) and the
// last entry is the total. A table that only codes and updates never holds a symbol of
// frequency 0; these also take counts that do.

// The symbol whose interval holds `target` (< the total): never one of frequency 0.
template <std::size_t N>
constexpr int symbolHolding(const std::array<uint32_t, N>& t, uint32_t target) {
  int j = 1;
  while (t[j] <= target) ++j;  // stops at N-1 at the latest, since target < total
  return j - 1;
}

// Halves every frequency, keeping a frequency of at least 1 for every symbol that had one.
template <std::size_t N> constexpr void halveCounts(std::array<uint32_t, N>& t) {
  uint32_t prev = 0;
  uint32_t adj = 0;
  for (std::size_t i = 1; i < N; ++i) {
    uint32_t a = t[i] + adj;
    bool empty = (a == prev);
    prev = a;
    t[i] = a / 2;
    if (!empty && t[i] <= t[i - 1]) {
      t[i] += 1;
      prev += 2;
      adj += 2;
    }
  }
}

template <CumFreqSettings S>
class CumFreqTable {
 public:
  static constexpr int kSymbols = S.entries - 1;

  CumFreqTable() { reset(); }

  void reset() {
    for (int i = 0; i < S.entries; ++i) t_[i] = static_cast<uint32_t>(i);
  }

  uint32_t total() const { return t_[S.entries - 1]; }
  uint32_t at(int i) const { return t_[i]; }

  // Codes symbol s (encoder) or finds it (decoder), then returns it. Does not update.
  template <class Coder>
  int code(Coder& coder, int s) {
    if constexpr (Coder::kDecoding) s = symbolHolding(t_, coder.getFreq(total()));
    coder.code(t_[s], t_[s + 1] - t_[s], total());
    return s;
  }

  void update(int s) {
    for (int i = s + 1; i < S.entries; ++i) t_[i] += S.increment;
    uint32_t tot = total();
    if (S.halveAtLimit ? tot >= S.limit : tot > S.limit) halveCounts(t_);
  }

 private:
  std::array<uint32_t, S.entries> t_;
};

}  // namespace tavik
