#pragma once
// The extended model's predictor of long verbatim repeats: where the recent bytes occurred
// before, at least kMinLength of them, the byte that followed them then is predicted next. The
// model codes first whether the prediction holds, with a confidence learned per match length; a
// byte that holds is then learned by the contexts without being coded in them.
//
// Everything here is free (the format's model has no such predictor), and mirrored: the state
// follows the bytes the history receives, which both sides see alike.
//
// Memory: a ring of the last 2^bufferBits bytes and a table of 2^tableBits positions, found by
// a hash of the last kMinLength bytes.

#include <cstdint>

#include "model/byte_history.h"

namespace tavik {

class MatchModel {
 public:
  static constexpr int kMinLength = 64;
  static constexpr uint32_t kMaxLength = 65535;
  static constexpr uint32_t kRecoverLength = 32;
  // A byte that a match of at least this length predicts is not learned by the contexts.
  static constexpr uint32_t kUnlearnedLength = 64;
  // The prediction is coded only with at least this confidence; below it, it only learns.
  static constexpr uint32_t kLeastCoded = (1u << 12) * 31 / 32;
  static constexpr int kBuckets = 48;
  static constexpr uint32_t kProbabilityBits = 12;
  static constexpr uint32_t kOne = 1u << kProbabilityBits;

  static uint64_t bytesFor(uint32_t bufferBits, uint32_t tableBits) {
    return (uint64_t{1} << bufferBits) + (uint64_t{4} << tableBits);
  }

  // The ring and the table (zeroed: no position) in memory of the model's pools.
  void place(uint8_t* ring, uint32_t bufferBits, uint32_t* table, uint32_t tableBits) {
    ring_ = ring;
    ringMask_ = (1u << bufferBits) - 1;
    table_ = table;
    tableBits_ = tableBits;
  }
  // The start state; the table must be cleared by the caller (clearTable) when it was used.
  void restart(const ByteHistory& history) {
    pushes_ = history.pushes();
    position_ = 0;
    match_ = 0;
    length_ = 0;
    pendingSlot_ = kNoSlot;
    pendingPosition_ = 0;
    pendingCheck_ = 0;
    for (uint16_t& p : confidence_) p = static_cast<uint16_t>(kOne * 3 / 4);
  }
  // Empties the table.
  void clearTable();

  // Takes the bytes the history received since the last call, follows or drops the match with
  // each, and looks for a new match when there is none.
  void catchUp(const ByteHistory& history);

  bool active() const { return length_ != 0; }
  uint32_t length() const { return length_; }
  uint8_t predicted() const { return ring_[match_ & ringMask_]; }
  uint16_t& confidence() {
    const uint32_t b = length_ < 32 ? length_ / 2 : 16 + (length_ - 32) / 16;
    return confidence_[b < kBuckets ? b : kBuckets - 1];
  }
  // Learns whether the prediction held.
  static void learn(uint16_t& p, bool held) {
    if (held)
      p = static_cast<uint16_t>(p + ((kOne - p) >> 4));
    else
      p = static_cast<uint16_t>(p - (p >> 4));
    if (p < 64) p = 64;
    if (p > kOne - 16) p = kOne - 16;
  }

 private:
  static uint64_t hashOf(const uint8_t* bytes);
  // A table entry: the low bits of position + 1 (the ring is at most 2^26 bytes), and check bits
  // of the hash above them, so that most slots of other strings are passed without reading the
  // ring.
  static constexpr uint32_t kPositionMask = (1u << 27) - 1;

  uint8_t* ring_ = nullptr;
  uint32_t ringMask_ = 0;
  uint32_t* table_ = nullptr;  // position + 1 of the bytes after each hashed string, 0: none
  uint32_t tableBits_ = 0;
  uint32_t pushes_ = 0;    // the history's pushes taken
  uint32_t position_ = 0;  // bytes in the ring so far
  uint32_t match_ = 0;     // the position of the predicted byte
  uint32_t length_ = 0;    // of the match; 0: none
  static constexpr uint32_t kNoSlot = 0xFFFFFFFF;
  uint32_t pendingSlot_ = kNoSlot;  // the table slot of the last call's recent bytes
  uint32_t pendingPosition_ = 0;    // the ring's position at the last call
  uint32_t pendingCheck_ = 0;       // the check bits of its hash
  uint16_t confidence_[kBuckets] = {};
};

}  // namespace tavik
