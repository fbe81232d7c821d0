/*
 * Searches and sums symbol frequencies for coding and decoding, with a plain loop for each task
 * and an AVX2 form beside it on x86. The entries of a block are 4 or 8 bytes apart, with the
 * symbol in byte 0 and a 16-bit frequency in bytes 2 and 3. The public functions at the end choose
 * the form by their `wide` argument, which may be true only where wideSearchAvailable() returns
 * true. The wide searches skip whole groups and leave the last steps to the plain loops. Exclusion
 * works by stamps: a symbol is excluded while its slot in `stamps` equals the current stamp.
 */
#include "model/block_search.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Says only that the wide code can be compiled. Each wide function carries its own AVX2 target
// attribute, so the rest of the file needs no such instructions, and the processor is asked at run
// time.
#define TAVIK_WIDE_SEARCH 1
#endif

namespace tavik {
namespace {

template <uint32_t kStride>
uint32_t symbolAt(const unsigned char* block, uint32_t i) {
  return block[size_t{i} * kStride];
}
template <uint32_t kStride>
uint32_t freqAt(const unsigned char* block, uint32_t i) {
  uint16_t f;
  // Copied with memcpy because the block is a plain byte array with no promise of alignment. The
  // value is in the machine's own byte order.
  std::memcpy(&f, block + size_t{i} * kStride + 2, 2);
  return f;
}

// Returns the entry's index and `cum` plus the frequencies before it, which is the low end of the
// symbol's range. A symbol that is not there gives `count` and the sum of all entries passed.
template <uint32_t kStride>
BlockSearch findSymbolFrom(const unsigned char* block, uint32_t i, uint32_t count, uint8_t symbol, uint32_t cum) {
  for (; i < count; ++i) {
    if (symbolAt<kStride>(block, i) == symbol) break;
    cum += freqAt<kStride>(block, i);
  }
  return {i, cum};
}

template <uint32_t kStride>
BlockSearch findTargetFrom(const unsigned char* block, uint32_t i, uint32_t count, uint32_t target, uint32_t cum) {
  for (; i < count; ++i) {
    const uint32_t f = freqAt<kStride>(block, i);
    // Stops at the entry whose range, from cum up to but not including cum + f, holds the target.
    // With frequencies 3, 5, 2 and target 6, entry 0 ends at 3 and is passed, entry 1 ends at 8,
    // and the result is index 1 with cum 3. An entry of frequency 0 is never chosen.
    if (cum + f > target) break;
    cum += f;
  }
  return {i, cum};
}

// The plain pass from entry i on.
template <bool kDecoding>
ExcludedPass passExcludedFrom(const unsigned char* block, uint32_t i, uint32_t count, const uint32_t* stamps,
                              uint32_t stamp, int symbol, uint32_t* offeredFreq, ExcludedPass r) {
  for (; i < count; ++i) {
    const uint32_t s = block[size_t{i} * 4];
    const uint32_t f = freqAt<4>(block, i);
    // Only symbols without the current stamp are offered. When encoding frequencies 4, 2, 3 with
    // the second symbol stamped and the third wanted, from a start of 0, the result is index 2,
    // cum 4 and offered 7. The loop runs on after the symbol because the coder also needs the full
    // total.
    if (stamps[s] != stamp) {
      if constexpr (kDecoding) {
        offeredFreq[i] = f;
      } else if (static_cast<int>(s) == symbol) {
        r.index = i;
        r.cum = r.offered;
      }
      r.offered += f;
    } else if constexpr (kDecoding) {
      // Excluded entries get a zero instead of being left out, so positions in offeredFreq stay
      // equal to entry indices in the block.
      offeredFreq[i] = 0;
    }
  }
  return r;
}

// The rule of findTargetFrom() on a plain array of frequencies. The zeros that a decoding pass
// writes for excluded entries are stepped over, because they do not raise the sum.
BlockSearch findTargetInFrom(const uint32_t* freqs, uint32_t i, uint32_t count, uint32_t target, uint32_t cum) {
  for (; i < count; ++i) {
    if (cum + freqs[i] > target) break;
    cum += freqs[i];
  }
  return {i, cum};
}

#ifdef TAVIK_WIDE_SEARCH

// Groups of 32 bytes: eight 4-byte entries or four 8-byte ones. For each group, the lanes' symbols
// and frequencies.
template <uint32_t kStride>
[[gnu::target("avx2"), gnu::always_inline]] inline void splitGroup(const unsigned char* p, __m256i& symbols,
                                                                    __m256i& freqs) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if constexpr (kStride == 4) {
    symbols = _mm256_and_si256(v, _mm256_set1_epi32(0xFF));
    // On little-endian x86 bytes 2 and 3 are the upper half of a 32-bit lane, so the shift alone
    // isolates the frequency. With 8-byte entries the shift also brings down bytes 4 to 7, which
    // the extra mask below removes.
    freqs = _mm256_srli_epi32(v, 16);
  } else {
    symbols = _mm256_and_si256(v, _mm256_set1_epi64x(0xFF));
    freqs = _mm256_and_si256(_mm256_srli_epi64(v, 16), _mm256_set1_epi64x(0xFFFF));
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t sumLanes(__m256i v) {
  // Works for 32-bit lanes and for 64-bit lanes whose values fit 32 bits (their upper halves
  // are zero).
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  // Swaps the 64-bit halves, and the next line swaps neighbouring lanes. From lanes a, b, c, d the
  // first addition puts a+c and b+d in the low two, and the second puts the whole sum in lane 0.
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// The frequencies of the groups passed are added in the lanes of a vector, summed once at the
// end or where the symbol is found (with the lanes before it in its group).
template <uint32_t kStride>
[[gnu::target("avx2")]] BlockSearch findSymbolWide(const unsigned char* block, uint32_t count, uint8_t symbol,
                                                   uint32_t cum) {
  constexpr uint32_t kLanes = 32 / kStride;
  const __m256i wanted = kStride == 4 ? _mm256_set1_epi32(symbol) : _mm256_set1_epi64x(symbol);
  __m256i passed = _mm256_setzero_si256();
  uint32_t i = 0;
  // Only full groups are loaded, so nothing is read past the last entry. The plain search takes
  // the remainder.
  for (; i + kLanes <= count; i += kLanes) {
    __m256i symbols, freqs;
    splitGroup<kStride>(block + size_t{i} * kStride, symbols, freqs);
    const __m256i equal = kStride == 4 ? _mm256_cmpeq_epi32(symbols, wanted) : _mm256_cmpeq_epi64(symbols, wanted);
    const int hits = kStride == 4 ? _mm256_movemask_ps(_mm256_castsi256_ps(equal))
                                  : _mm256_movemask_pd(_mm256_castsi256_pd(equal));
    // This group is not in `passed` yet, so the plain search restarts at its first entry with the
    // sum of the groups before and finds the exact position and cum.
    if (hits != 0) return findSymbolFrom<kStride>(block, i, count, symbol, cum + sumLanes(passed));
    passed = kStride == 4 ? _mm256_add_epi32(passed, freqs) : _mm256_add_epi64(passed, freqs);
  }
  return findSymbolFrom<kStride>(block, i, count, symbol, cum + sumLanes(passed));
}

template <uint32_t kStride>
[[gnu::target("avx2")]] BlockSearch findTargetWide(const unsigned char* block, uint32_t count, uint32_t target,
                                                   uint32_t cum) {
  constexpr uint32_t kLanes = 32 / kStride;
  uint32_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    __m256i symbols, freqs;
    splitGroup<kStride>(block + size_t{i} * kStride, symbols, freqs);
    const uint32_t sum = sumLanes(freqs);
    // Frequencies are not negative, so if the whole group does not pass the target, no entry
    // inside it does and it can be skipped. Otherwise the plain search looks through it from its
    // first entry.
    if (cum + sum > target) break;
    cum += sum;
  }
  return findTargetFrom<kStride>(block, i, count, target, cum);
}

// One group of eight entries from entry i of a pass after an escape (see passExcludedWide), in
// the lanes of `lanes` (all of them in a full group): the offered frequencies are added to the
// lanes of `offered`, which are summed only at the end and where the encoder finds its symbol.
template <bool kDecoding, bool kFull>
[[gnu::target("avx2"), gnu::always_inline]] inline void passGroup(
    uint32_t i, __m256i v, __m256i lanes, const uint32_t* stamps, __m256i stampVec,
    __m256i symbolVec, uint32_t* offeredFreq, __m256i& offered, ExcludedPass& r) {
  const __m256i symbols = _mm256_and_si256(v, _mm256_set1_epi32(0xFF));
  const __m256i freqs = _mm256_srli_epi32(v, 16);
  // Looks up stamps[symbol] for all eight lanes. Unused lanes of a last group hold symbol 0 and so
  // read stamps[0], which has no effect as their frequency is zero.
  const __m256i stamped = _mm256_i32gather_epi32(reinterpret_cast<const int*>(stamps), symbols, 4);
  const __m256i kept = _mm256_andnot_si256(_mm256_cmpeq_epi32(stamped, stampVec), freqs);
  if constexpr (kDecoding) {
    // A full group is stored whole. A partial one goes through the mask, so that offeredFreq is
    // not written beyond the block's entries.
    if constexpr (kFull)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(offeredFreq + i), kept);
    else
      _mm256_maskstore_epi32(reinterpret_cast<int*>(offeredFreq + i), lanes, kept);
  } else {
    __m256i equal = _mm256_cmpeq_epi32(symbols, symbolVec);
    // Unused lanes read as symbol 0 and would otherwise count as a hit when symbol 0 is the one
    // being encoded.
    if constexpr (!kFull) equal = _mm256_and_si256(equal, lanes);
    const int hit = _mm256_movemask_ps(_mm256_castsi256_ps(equal));
    if (hit != 0) {
      // The offered frequencies of the groups before and of the lanes before the symbol's.
      const int k = std::countr_zero(static_cast<unsigned>(hit));
      // Selects the lanes below k. For k = 3 the comparison is true in lanes 0, 1 and 2.
      const __m256i before =
          _mm256_cmpgt_epi32(_mm256_set1_epi32(k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      r.index = i + static_cast<uint32_t>(k);
      // During the pass r.offered still holds the total it started with, and `offered` does not
      // yet include this group. Adding the selected lanes therefore gives exactly what was offered
      // before the symbol. Moving the addition at the end of this function above this step would
      // count the group twice.
      r.cum = r.offered + sumLanes(_mm256_add_epi32(offered, _mm256_and_si256(kept, before)));
    }
  }
  offered = _mm256_add_epi32(offered, kept);
}

// Eight entries at a time: their symbols' stamps gathered, the offered frequencies masked and
// summed. The last entries, fewer than eight, are loaded through a mask of the lanes that hold
// entries (the other lanes read as zero, and are never stored).
template <bool kDecoding>
[[gnu::target("avx2")]] ExcludedPass passExcludedWide(const unsigned char* block, uint32_t count, const uint32_t* stamps,
                                                      uint32_t stamp, int symbol, uint32_t* offeredFreq,
                                                      ExcludedPass r) {
  const __m256i stampVec = _mm256_set1_epi32(static_cast<int>(stamp));
  const __m256i symbolVec = _mm256_set1_epi32(symbol);
  __m256i offered = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + size_t{i} * 4));
    // The second `v` only fills the place of the lane mask, which a full group does not use.
    passGroup<kDecoding, true>(i, v, v, stamps, stampVec, symbolVec, offeredFreq, offered, r);
  }
  if (i < count) {
    // With three entries left, lanes 0 to 2 are set. The masked load then reads those three
    // entries and does not touch memory behind the block.
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count - i)),
                                             _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i v =
        _mm256_maskload_epi32(reinterpret_cast<const int*>(block + size_t{i} * 4), lanes);
    passGroup<kDecoding, false>(i, v, lanes, stamps, stampVec, symbolVec, offeredFreq, offered, r);
  }
  // The lanes are added to the starting total once, after the last group.
  r.offered += sumLanes(offered);
  return r;
}

[[gnu::target("avx2")]] BlockSearch findTargetInWide(const uint32_t* freqs, uint32_t count, uint32_t target,
                                                     uint32_t cum) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint32_t sum = sumLanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(freqs + i)));
    // A skipped group may contain zeros from excluded entries; they change neither the sum nor the
    // decision.
    if (cum + sum > target) break;
    cum += sum;
  }
  return findTargetInFrom(freqs, i, count, target, cum);
}

#endif

// Branch-free, in byte-value order over contiguous arrays. Without ranks, `above` stays zero.
template <bool kAbove>
ExcludedSums sumExcludedNarrow(const uint32_t* freqs, const int32_t* ranks, const uint32_t* stamps,
                               uint32_t stamp, int32_t rank) {
  ExcludedSums s{0, 0};
  for (int b = 0; b < 256; ++b) {
    // The comparison gives 0 or 1, and subtracting it from 0 makes a mask of no bits or all bits.
    // Here the stamped frequencies are the ones kept, the opposite of passExcluded(). With stamped
    // frequencies 5 and 7, ranks 2 and 9 and a given rank of 4, `all` is 12 and `above` is 7.
    const uint32_t f = freqs[b] & (0u - static_cast<uint32_t>(stamps[b] == stamp));
    s.all += f;
    if constexpr (kAbove) s.above += f & (0u - static_cast<uint32_t>(ranks[b] > rank));
  }
  return s;
}

#ifdef TAVIK_WIDE_SEARCH

template <bool kAbove>
[[gnu::target("avx2")]] ExcludedSums sumExcludedWide(const uint32_t* freqs, const int32_t* ranks,
                                                     const uint32_t* stamps, uint32_t stamp,
                                                     int32_t rank) {
  const __m256i stampVec = _mm256_set1_epi32(static_cast<int>(stamp));
  const __m256i rankVec = _mm256_set1_epi32(rank);
  __m256i all = _mm256_setzero_si256();
  __m256i above = _mm256_setzero_si256();
  // The arrays must hold 256 values, one per byte value. That is a multiple of eight, so no
  // remainder is left.
  for (int b = 0; b < 256; b += 8) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(freqs + b));
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stamps + b));
    const __m256i excluded = _mm256_and_si256(f, _mm256_cmpeq_epi32(s, stampVec));
    all = _mm256_add_epi32(all, excluded);
    if constexpr (kAbove) {
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ranks + b));
      // The comparison is signed, which matches the int32_t ranks, so negative ranks sort below
      // zero as in the plain form.
      above = _mm256_add_epi32(above, _mm256_and_si256(excluded, _mm256_cmpgt_epi32(r, rankVec)));
    }
  }
  return {sumLanes(all), sumLanes(above)};
}

#endif

}  // namespace

ExcludedSums sumExcluded(const uint32_t* freqs, const int32_t* ranks, const uint32_t* stamps,
                         uint32_t stamp, int32_t rank, bool wide) {
#ifdef TAVIK_WIDE_SEARCH
  if (wide) return sumExcludedWide<true>(freqs, ranks, stamps, stamp, rank);
#endif
  (void)wide;
  return sumExcludedNarrow<true>(freqs, ranks, stamps, stamp, rank);
}

uint32_t sumExcluded(const uint32_t* freqs, const uint32_t* stamps, uint32_t stamp, bool wide) {
#ifdef TAVIK_WIDE_SEARCH
  // The null ranks are never read: with kAbove false the code that uses them is not compiled in.
  if (wide) return sumExcludedWide<false>(freqs, nullptr, stamps, stamp, 0).all;
#endif
  (void)wide;
  return sumExcludedNarrow<false>(freqs, nullptr, stamps, stamp, 0).all;
}

ExcludedPass passExcluded(const unsigned char* block, uint32_t count, const uint32_t* stamps, uint32_t stamp,
                          int symbol, uint32_t* offeredFreq, uint32_t offered, bool wide) {
  // Starts with the caller's offered total, so symbols of this block are placed after what was
  // offered before. The index starts at `count`, which is no valid entry.
  const ExcludedPass start{offered, count, 0};
#ifdef TAVIK_WIDE_SEARCH
  if (wide) {
    // A negative symbol means decoding: the symbol is still unknown, so the offered frequencies
    // are written out for a later search by target. When encoding, offeredFreq is not touched.
    return symbol < 0 ? passExcludedWide<true>(block, count, stamps, stamp, symbol, offeredFreq, start)
                      : passExcludedWide<false>(block, count, stamps, stamp, symbol, offeredFreq, start);
  }
#endif
  (void)wide;
  return symbol < 0 ? passExcludedFrom<true>(block, 0, count, stamps, stamp, symbol, offeredFreq, start)
                    : passExcludedFrom<false>(block, 0, count, stamps, stamp, symbol, offeredFreq, start);
}

BlockSearch findTargetIn(const uint32_t* freqs, uint32_t count, uint32_t target, uint32_t cum, bool wide) {
#ifdef TAVIK_WIDE_SEARCH
  if (wide) return findTargetInWide(freqs, count, target, cum);
#endif
  (void)wide;
  return findTargetInFrom(freqs, 0, count, target, cum);
}

bool wideSearchAvailable() {
#ifdef TAVIK_WIDE_SEARCH
  // Fills the processor data that the next call reads; needed if this runs before the program's
  // constructors have done so.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

template <uint32_t kStride>
BlockSearch findSymbol(const unsigned char* block, uint32_t count, uint8_t symbol, uint32_t cum, bool wide) {
#ifdef TAVIK_WIDE_SEARCH
  if (wide) return findSymbolWide<kStride>(block, count, symbol, cum);
#endif
  (void)wide;
  return findSymbolFrom<kStride>(block, 0, count, symbol, cum);
}

template <uint32_t kStride>
BlockSearch findTarget(const unsigned char* block, uint32_t count, uint32_t target, uint32_t cum, bool wide) {
#ifdef TAVIK_WIDE_SEARCH
  if (wide) return findTargetWide<kStride>(block, count, target, cum);
#endif
  (void)wide;
  return findTargetFrom<kStride>(block, 0, count, target, cum);
}

// The templates are defined in this source file, so other files can link only to the strides
// instantiated here. A new stride also needs its own case in splitGroup(), whose second branch
// assumes 8 bytes.
template BlockSearch findSymbol<4>(const unsigned char*, uint32_t, uint8_t, uint32_t, bool);
template BlockSearch findSymbol<8>(const unsigned char*, uint32_t, uint8_t, uint32_t, bool);
template BlockSearch findTarget<4>(const unsigned char*, uint32_t, uint32_t, uint32_t, bool);
template BlockSearch findTarget<8>(const unsigned char*, uint32_t, uint32_t, uint32_t, bool);

}  // namespace tavik
