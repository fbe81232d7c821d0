#pragma once
// Byte runs (the last three or four bytes equal: the length of the run of further equal bytes
// is coded in chunks of at most 190) and delta runs (the last five bytes an arithmetic
// progression modulo 256: the length of its continuation, at most 253, never continued).
// Neither kind of run is pushed into the byte history.

#include <cstdint>

#include "coder/cum_freq_table.h"
#include "model/byte_history.h"

namespace tavik {

inline constexpr int kMaxByteRun = 190;
inline constexpr int kMaxDeltaRun = 253;

struct RunCoding {
  CumFreqTable<kByteRunLengths> byteRunLengths;
  CumFreqTable<kDeltaRunLengths> deltaRunLengths;
  int32_t byteRunTotal = 0;  // sum of all byte-run lengths coded so far

  static bool byteRunCondition(const ByteHistory& h, int threshold) {
    return h[0] == h[1] && h[1] == h[2] && (threshold == 3 || h[0] == h[3]);
  }

  // The common difference d: a continuation byte is the previous byte minus d.
  static bool deltaRunCondition(const ByteHistory& h, uint8_t& d) {
    d = static_cast<uint8_t>(h[3] - h[2]);
    return static_cast<uint8_t>(h[4] - h[3]) == d && static_cast<uint8_t>(h[2] - h[1]) == d &&
           static_cast<uint8_t>(h[1] - h[0]) == d;
  }
};

}  // namespace tavik
