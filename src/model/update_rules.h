#pragma once
// The arithmetic of the context update and of the repeat bonus, on single records. The model
// applies these; they are kept apart so that each rule can be checked on its own.

#include <cstdint>

#include "model/records.h"

namespace tavik {

// The largest repeat bonus.
inline constexpr uint32_t kMaxRepeatBonus = 6143;
// Contexts of one or two symbols whose total exceeds this are halved before they grow.
inline constexpr int32_t kSmallContextHalvingTotal = 180;

// Signed, truncating division. The divisors are positive for every reachable model state; a zero
// divisor (only conceivable after 16-bit totals wrapped) divides by 1 instead of trapping, the
// same way on both sides.
[[gnu::always_inline]] inline int32_t signedDivide(int32_t a, int32_t b) { return b == 0 ? a : a / b; }

// Halves every frequency of the context, rounding up, and recomputes the total.
inline void halveContext(ContextRecord& x, ListTail tail) {
  x.first.freq = static_cast<uint16_t>(x.first.freq - (x.first.freq >> 1));
  uint16_t total = x.first.freq;
  for (uint32_t i = 0; i < tail.count; ++i) {
    Slot* const e = tail.at(i);
    e->freq = static_cast<uint16_t>(e->freq - (e->freq >> 1));
    total = static_cast<uint16_t>(total + e->freq);
  }
  x.total = total;
}

// The frequency that a context's first symbol starts with. K is the context in which the byte
// was coded (the fixed order-0 stand-in when it was coded by the fallback tables), F the entry
// that held it there, or nullptr when it was not found in a context. K's total is a signed
// 16-bit value here.
inline uint16_t firstSymbolFrequency(const ContextRecord& k, const Slot* f, uint8_t symbol) {
  const int32_t kTotal = static_cast<int16_t>(k.total);
  const int32_t kCount = k.symbolCount;
  int32_t freq;
  if (k.first.symbol == symbol) {
    freq = signedDivide(int32_t{k.first.freq} * 16, (kTotal >> 2) + kCount + 4) + 8;
  } else if (f != nullptr) {
    freq = signedDivide(int32_t{f->freq} * 32, kCount * 2 - int32_t{f->freq} + kTotal) + 8;
    if (freq > 8191) freq = 8191;
  } else {
    freq = 8;
  }
  return static_cast<uint16_t>(freq);
}

// Before a symbol is appended to X: a lone symbol gives up a sixteenth, and a context of one or
// two symbols with a large total is halved.
inline void prepareAppend(ContextRecord& x, ListTail tail) {
  if (x.symbolCount == 1) {
    x.first.freq = static_cast<uint16_t>(x.first.freq - (x.first.freq >> 4));
    x.total = x.first.freq;
  }
  if (x.symbolCount <= 2 && static_cast<int16_t>(x.total) > kSmallContextHalvingTotal)
    halveContext(x, tail);
}

// The share that an appended symbol gets on top of its start frequency 8, from the entry F that
// held the byte in context K. `favour` says whether the new entry becomes X's lastHit.
struct AppendShare {
  int32_t add;
  bool favour;
};
inline AppendShare appendShare(const ContextRecord& k, const Slot& f, const ContextRecord& x,
                               uint8_t symbol) {
  const int32_t kTotalQuarter = static_cast<int16_t>(k.total) >> 2;
  const int32_t kCount = k.symbolCount;
  if (k.first.symbol == symbol)
    return {signedDivide(int32_t{f.freq} * 32, kTotalQuarter + kCount * 8), true};
  int32_t d = (kCount - int32_t{x.symbolCount}) * 2;
  if (d <= 0) d = 1;
  return {signedDivide(int32_t{f.freq} * 16, kTotalQuarter + d), false};
}

// The shift of the repeat bonus on a first try, or -1 when no bonus is given. s is repeatShift,
// r the run of first tries that missed their context's lastHit.
inline int firstTryBonusShift(bool atHighest, bool previousAtHighest, uint8_t s, uint8_t r) {
  // Computed without branches on r and s, which follow the data: at the highest level s + r,
  // or s - 1 above 3 when r is 0; below it s, or s - 1 above 0 when r is 0.
  const int noRun = r == 0;
  if (atHighest) {
    if (!previousAtHighest) return -1;
    return s + r - (noRun & (s > 3));
  }
  return s - (noRun & (s > 0));
}

// The repeat bonus for a lastHit of frequency `freq`; the shift count is taken modulo 32.
[[gnu::always_inline]] inline uint32_t repeatBonus(uint16_t freq, unsigned shift) {
  const uint32_t b = (uint32_t{freq} * 4) >> (shift & 31);
  return b > kMaxRepeatBonus ? kMaxRepeatBonus : b;
}

}  // namespace tavik
