#pragma once
// The ten most recent bytes that passed the coding stages, h[0] the newest. Bytes inside byte
// runs and delta runs are never pushed.

#include <array>
#include <cstdint>

namespace tavik {

class ByteHistory {
 public:
  static constexpr int kSize = 10;

  ByteHistory() { reset(); }

  // Seven distinct start bytes, so that no run is detected before real data has been seen.
  void reset() { h_ = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x00, 0x00, 0x00}; }

  void push(uint8_t ch) {
    for (int i = kSize - 1; i > 0; --i) h_[i] = h_[i - 1];
    h_[0] = ch;
  }

  uint8_t operator[](int i) const { return h_[i]; }

 private:
  std::array<uint8_t, kSize> h_;
};

}  // namespace tavik
