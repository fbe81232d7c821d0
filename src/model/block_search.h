#pragma once
// Searches over the entries of a block (the entries of a context after its first), for long
// lists. Entries are kStride bytes apart (4 below the highest level, 8 at it) with the symbol in
// their first byte and the frequency in their third and fourth. Each search exists as plain code
// and, for processors that have them, with 256-bit vector instructions; the model picks one at
// set-up (wideSearch), both give the same answers.

#include <cstdint>

namespace tavik {

struct BlockSearch {
  uint32_t index;  // the entry found, or the block's count when there is none
  uint32_t cum;    // the frequencies of the entries before it, added to the start value
};

// The first entry holding `symbol`.
template <uint32_t kStride>
BlockSearch findSymbol(const unsigned char* block, uint32_t count, uint8_t symbol, uint32_t cum, bool wide);
// The first entry whose interval, with the entries before it after `cum`, holds `target`: the
// first index i with cum + freq[0] + ... + freq[i] > target.
template <uint32_t kStride>
BlockSearch findTarget(const unsigned char* block, uint32_t count, uint32_t target, uint32_t cum, bool wide);

// A pass over the 4-byte entries of a block coded after an escape: symbols whose stamp equals
// `stamp` are excluded. Adds the frequencies of the others to `offered`, and either finds
// `symbol` (the encoder; it is never excluded) or writes each entry's offered frequency (0 when
// excluded) to `offeredFreq` (the decoder, with symbol < 0).
struct ExcludedPass {
  uint32_t offered;
  uint32_t index;  // the entry holding the symbol, or the block's count
  uint32_t cum;    // the offered frequencies before it (with the start value of `offered`)
};
ExcludedPass passExcluded(const unsigned char* block, uint32_t count, const uint32_t* stamps, uint32_t stamp,
                          int symbol, uint32_t* offeredFreq, uint32_t offered, bool wide);
// findTarget over an array of frequencies.
BlockSearch findTargetIn(const uint32_t* freqs, uint32_t count, uint32_t target, uint32_t cum, bool wide);

// Over the 256 byte values b, the frequencies freqs[b] of those whose stamp is `stamp`: all of
// them, and those whose rank is above `rank`; or all of them alone.
struct ExcludedSums {
  uint32_t all;
  uint32_t above;
};
ExcludedSums sumExcluded(const uint32_t* freqs, const int32_t* ranks, const uint32_t* stamps,
                         uint32_t stamp, int32_t rank, bool wide);
uint32_t sumExcluded(const uint32_t* freqs, const uint32_t* stamps, uint32_t stamp, bool wide);

// Whether the 256-bit searches can run here.
bool wideSearchAvailable();

}  // namespace tavik
