#include "model/match_model.h"

#include <cstring>

namespace tavik {

uint32_t MatchModel::hashOf(const uint8_t* bytes) const {
  uint64_t h = 0;
  for (int i = 0; i < kMinLength; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
  }
  return static_cast<uint32_t>(h >> (64 - tableBits_));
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
  const uint32_t hash = hashOf(history.last(kMinLength));
  __builtin_prefetch(&table_[hash], 1);
  if (pendingSlot_ != kNoSlot) {
    uint32_t& slot = table_[pendingSlot_];
    const uint32_t delta = position_ - pendingPosition_;
    if (length_ < static_cast<uint32_t>(kMinLength) && slot != 0) {
      // The candidate's bytes before it must match the recent ones, kMinLength of them at least.
      const uint32_t candidate = slot - 1 + delta;
      if (position_ - candidate <= ringMask_ && candidate < position_) {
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
    slot = pendingPosition_ + 1;
  }
  pendingSlot_ = hash;
  pendingPosition_ = position_;
}

}  // namespace tavik
