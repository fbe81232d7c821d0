#pragma once
// Interleaved coding: records of 2 or 4 bytes make a byte often equal to the byte 2 or 4
// places before it. Chains of such repeats are tracked per position modulo 4 (`phase`); once a
// chain is confirmed, the next byte of the chain is coded as a two-valued flag.

#include <array>
#include <cstdint>

#include "model/byte_history.h"

namespace tavik {

class Interleaved {
 public:
  static constexpr int kNone = -1;
  static constexpr uint32_t kConfirmed = 4;
  static constexpr uint32_t kFlagLimit = 1280;
  static constexpr uint32_t kFlagIncrement = 128;

  // Tracks the chains with the byte just pushed, moves the phase on, and returns the kind
  // (0: period 2, 1: period 4) of the prediction armed for the byte now to be coded, or kNone.
  int track(const ByteHistory& h) {
    for (int k = 0; k < 2; ++k) {
      const int p = k == 0 ? 2 : 4;
      if (h[0] == h[p]) {
        const int t = (phase_ - p) & 3;
        if (matchCount_[phase_][k] >= kConfirmed) {
          if (!armed_[t]) {
            armed_[t] = true;
            kind_[t] = static_cast<uint8_t>(k);
          }
          matchCount_[t][k] = kConfirmed;
        } else {
          matchCount_[t][k] = static_cast<uint8_t>(matchCount_[phase_][k] + 1);
        }
      } else {
        matchCount_[phase_][k] = 0;
      }
    }
    phase_ = (phase_ - 1) & 3;
    return armed_[phase_] ? kind_[phase_] : kNone;
  }

  // Codes the flag of an armed prediction of kind k: whether ch equals the predicted byte
  // (encoder) or is taken to (decoder). Returns the hit.
  template <class Coder> bool codeFlag(Coder& coder, int k, bool hit) {
    Flag& f = flags_[k];
    if (f.total > kFlagLimit) {
      f.hit >>= 1;
      f.total >>= 1;
      if (f.hit == 0) f.hit = 1;
      if (f.hit >= f.total) f.total = f.hit + 1;
    }
    if constexpr (Coder::kDecoding) hit = coder.getFreq(f.total) < f.hit;
    if (hit)
      coder.code(0, f.hit, f.total);
    else
      coder.code(f.hit, f.total - f.hit, f.total);
    return hit;
  }

  // The predicted byte of kind k: two or four places before the byte being coded.
  static uint8_t predicted(const ByteHistory& h, int k) { return k == 0 ? h[1] : h[3]; }

  // After a hit, pushed by the caller: re-arms the chain and moves the phase on.
  void onHit(int k) {
    flags_[k].hit += kFlagIncrement;
    flags_[k].total += kFlagIncrement;
    ++predHits_;
    const int t = (phase_ - (k == 0 ? 2 : 4)) & 3;
    armed_[t] = true;
    kind_[t] = static_cast<uint8_t>(k);
    phase_ = (phase_ - 1) & 3;
  }

  void onMiss(int k) {
    flags_[k].total += kFlagIncrement;
    ++predMisses_;
    armed_[phase_] = false;
  }

  // After every byte run of length 1 or more: the current phase's chains start again.
  void clearPhaseCounters() { matchCount_[phase_] = {0, 0}; }

  // The smart mode's checks at multiples of 8192 and 16384: false when interleaved coding
  // does not pay and goes off for the rest of the run.
  bool worthKeeping(int32_t byteCount, int32_t byteRunTotal) const {
    if (byteCount % 8192 == 0 && byteRunTotal > (byteCount >> 1)) return false;
    if (byteCount % 16384 == 0 && predMisses_ >= predHits_) return false;
    return true;
  }

  // Inspection, for tests.
  int phase() const { return phase_; }
  uint32_t matchCount(int phase, int kind) const { return matchCount_[phase][kind]; }
  uint32_t flagHitFreq(int kind) const { return flags_[kind].hit; }
  uint32_t flagTotal(int kind) const { return flags_[kind].total; }

 private:
  struct Flag {
    uint32_t hit = 1;
    uint32_t total = 2;
  };

  int phase_ = 3;
  std::array<std::array<uint8_t, 2>, 4> matchCount_{};
  std::array<bool, 4> armed_{};
  std::array<uint8_t, 4> kind_{};
  std::array<Flag, 2> flags_{};
  int32_t predHits_ = 0;
  int32_t predMisses_ = 0;
};

}  // namespace tavik
