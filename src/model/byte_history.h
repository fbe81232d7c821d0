#pragma once
// The ten most recent bytes that passed the coding stages, h[0] the newest. Bytes inside byte
// runs and delta runs are never pushed.
//
// The bytes are kept in two integers, h[0] ... h[7] in the low bytes of `recent_` (h[0] lowest)
// and h[8], h[9] in `older_`, so that a push is two shifts and the model reads its context keys
// with one load. The extended model's longer contexts read the last kLongSize bytes from a ring
// kept twice over, so that they always lie in one piece.

#include <cstdint>
#include <cstring>

namespace tavik {

class ByteHistory {
 public:
  static constexpr int kSize = 10;
  static constexpr int kLongSize = 64;

  ByteHistory() { reset(); }

  // Seven distinct start bytes, so that no run is detected before real data has been seen.
  void reset() {
    recent_ = 0x0040201008040201;  // 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x00
    older_ = 0;
    std::memset(ring_, 0, sizeof ring_);
    pushes_ = 0;
  }

  void push(uint8_t ch) {
    older_ = static_cast<uint16_t>((older_ << 8) | (recent_ >> 56));
    recent_ = (recent_ << 8) | ch;
    const uint32_t at = pushes_ & (kLongSize - 1);
    ring_[at] = ch;
    ring_[at + kLongSize] = ch;
    ++pushes_;
  }

  // The `n` most recent bytes (n <= kLongSize) oldest first: h[n - 1] ... h[0]. Bytes before
  // the first push read as zeros.
  const uint8_t* last(int n) const { return ring_ + (pushes_ & (kLongSize - 1)) + kLongSize - n; }
  // The bytes pushed since the last reset (modulo 2^32).
  uint32_t pushes() const { return pushes_; }

  uint8_t operator[](int i) const {
    return static_cast<uint8_t>(i < 8 ? recent_ >> (8 * i) : older_ >> (8 * (i - 8)));
  }

  // h[0] ... h[7], h[i] in bits 8i ... 8i + 7.
  uint64_t recent() const { return recent_; }

 private:
  uint64_t recent_;
  uint16_t older_;
  uint32_t pushes_;
  uint8_t ring_[2 * kLongSize];
};

}  // namespace tavik
