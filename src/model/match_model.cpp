#include "model/match_model.h"

#include <cstring>

namespace tavik {

uint64_t MatchModel::hashOf(const uint8_t* bytes) {
  uint64_t h = 0;
#pragma GCC unroll 8
  for (int i = 0; i < kMinLength; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
  }
  return h;
}

void MatchModel::clearTable() {
  if (table_ == nullptr) return;
  std::memset(table_, 0, sizeof(uint32_t) << tableBits_);
}

void MatchModel::catchUp(const ByteHistory& history) {
  static_assert(kMinLength % 8 == 0 && kMinLength <= ByteHistory::kLongSize);
  const uint32_t pushes = history.pushes();
  uint32_t fresh = pushes - pushes_;
  if (fresh == 0) return;
  pushes_ = pushes;
  if (fresh > ByteHistory::kLongSize) {
    // Bytes this model never saw: no match runs across them.
    fresh = ByteHistory::kLongSize;
    length_ = 0;
  }
  const uint8_t* const bytes = history.last(static_cast<int>(fresh));
  for (uint32_t i = 0; i < fresh; ++i) {
    const uint8_t b = bytes[i];
    if (length_ != 0) {
      if (position_ - match_ >= ringMask_) {
        length_ = 0;
      } else if (ring_[match_ & ringMask_] == b) {
        ++match_;
        if (length_ < kMaxLength) ++length_;
      } else if (length_ >= kRecoverLength) {
        // A long match that meets one changed byte usually goes on after it.
        ++match_;
        length_ = 1;
      } else {
        length_ = 0;
      }
    }
    ring_[position_ & ringMask_] = b;
    ++position_;
  }
  if (position_ < static_cast<uint32_t>(kMinLength)) return;
  // The table's slot of the recent bytes is read and written at the next call, so that its
  // fetch overlaps the coding of this byte; its string then ends `delta` bytes back.
  const uint64_t hash = hashOf(history.last(kMinLength));
  const uint32_t index = static_cast<uint32_t>(hash >> (64 - tableBits_));
  __builtin_prefetch(&table_[index], 1);
  if (pendingSlot_ != kNoSlot) {
    uint32_t& slot = table_[pendingSlot_];
    const uint32_t stored = pendingPosition_ + 1;
    const uint32_t delta = position_ - pendingPosition_;
    if (length_ < static_cast<uint32_t>(kMinLength) && slot != 0 &&
        (slot & ~kPositionMask) == pendingCheck_) {
      // An earlier position with the same check; the bytes before it must match the recent
      // ones, kMinLength of them at least.
      const uint32_t back = (stored - slot) & kPositionMask;
      const uint32_t candidate = pendingPosition_ - back + delta;
      if (back != 0 && back <= pendingPosition_ && position_ - candidate <= ringMask_) {
        uint32_t n = 0;
        while (n < 64 && n < candidate &&
               ring_[(candidate - 1 - n) & ringMask_] == ring_[(position_ - 1 - n) & ringMask_])
          ++n;
        if (n >= static_cast<uint32_t>(kMinLength)) {
          match_ = candidate;
          length_ = n;
        }
      }
    }
    slot = (stored & kPositionMask) | pendingCheck_;
  }
  pendingSlot_ = index;
  pendingCheck_ = static_cast<uint32_t>(hash) & ~kPositionMask;
  pendingPosition_ = position_;
}

}  // namespace tavik
