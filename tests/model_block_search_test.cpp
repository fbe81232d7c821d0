// The block searches give the same answer with and without vector instructions, for every
// length around the vector widths and every place of the symbol or target.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "model/block_search.h"

namespace tavik {
namespace {

// Compares the plain and the vector search over one block, then checks the plain answer against
// the block itself, so an error shared by both is caught too. An entry takes kStride bytes, with
// the symbol at offset 0 and a 16-bit frequency at offset 2. The 5 and 7 passed below are the sums
// the searches start from. A failed ASSERT leaves only this function; the calling test goes on
// with its next block.
template <uint32_t kStride>
void checkBlock(const std::vector<unsigned char>& block, uint32_t count) {
  // Without vector support this is false, and both calls then take the plain path.
  const bool wide = wideSearchAvailable();
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t f;
    std::memcpy(&f, &block[i * kStride + 2], 2);
    total += f;
  }
  // Steps of 17 reach both ends of the byte range, as 15 * 17 = 255.
  for (int symbol = 0; symbol < 256; symbol += 17) {
    const BlockSearch narrow = findSymbol<kStride>(block.data(), count, static_cast<uint8_t>(symbol), 5, false);
    const BlockSearch vector = findSymbol<kStride>(block.data(), count, static_cast<uint8_t>(symbol), 5, wide);
    ASSERT_EQ(narrow.index, vector.index) << "count " << count << " symbol " << symbol;
    ASSERT_EQ(narrow.cum, vector.cum) << "count " << count << " symbol " << symbol;
    if (narrow.index < count) {
      ASSERT_EQ(block[narrow.index * kStride], symbol);
    }
  }
  // Targets begin at the starting sum 7, and the bound lets them run up to two past the last
  // covered value, total + 6. The step grows with total, so about 50 targets are tried at most; a
  // total of 0 still tries 7 and 8.
  for (uint32_t target = 7; target < total + 9; target += 1 + total / 50) {
    const BlockSearch narrow = findTarget<kStride>(block.data(), count, target, 7, false);
    const BlockSearch vector = findTarget<kStride>(block.data(), count, target, 7, wide);
    ASSERT_EQ(narrow.index, vector.index) << "count " << count << " target " << target;
    ASSERT_EQ(narrow.cum, vector.cum) << "count " << count << " target " << target;
    if (narrow.index < count) {
      uint16_t f;
      std::memcpy(&f, &block[narrow.index * kStride + 2], 2);
      // The target must lie in [cum, cum + f). With frequencies 10 and 20, target 20 belongs to
      // entry 1: its cum is 7 + 10 = 17, and 17 <= 20 < 37. An entry of frequency 0 can never pass
      // both checks.
      ASSERT_LE(narrow.cum, target);
      ASSERT_GT(narrow.cum + f, target);
    }
  }
}

TEST(BlockSearch, VectorAndPlainSearchesAgree) {
  uint32_t state = 99;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, the lowest simply alternating,
    // so they are dropped.
    return state >> 8;
  };
  for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 100u, 255u}) {
    // One spare entry keeps the storage non-empty when count is 0.
    std::vector<unsigned char> narrow(count * 4 + 4), wide(count * 8 + 8);
    for (uint32_t i = 0; i < count; ++i) {
      // Symbols may repeat within a block, so both searches must also settle on the same one of
      // several equal entries.
      const uint8_t symbol = static_cast<uint8_t>(next());
      const uint16_t freq = static_cast<uint16_t>(next() % 3000);
      narrow[i * 4] = wide[i * 8] = symbol;
      narrow[i * 4 + 1] = wide[i * 8 + 1] = 0xA5;  // flags and successors must not matter
      std::memcpy(&narrow[i * 4 + 2], &freq, 2);
      std::memcpy(&wide[i * 8 + 2], &freq, 2);
      const uint32_t successor = next() | 0x80000000u;
      std::memcpy(&wide[i * 8 + 4], &successor, 4);
    }
    checkBlock<4>(narrow, count);
    checkBlock<8>(wide, count);
  }
}

// The pass over a context coded after an escape, for the encoder (finding a symbol that is not
// excluded) and the decoder (the offered frequencies and the search over them).
TEST(BlockSearch, VectorAndPlainPassesAfterAnEscapeAgree) {
  const bool wide = wideSearchAvailable();
  uint32_t state = 7;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (uint32_t count : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 64u, 200u, 255u}) {
    // A list of distinct symbols and stamps that exclude about a third of them.
    std::vector<unsigned char> block(count * 4);
    uint8_t symbols[256];
    for (int i = 0; i < 256; ++i) symbols[i] = static_cast<uint8_t>(i);
    // Shuffling a full set of byte values keeps them distinct, which the exact index expected
    // below depends on.
    for (int i = 255; i > 0; --i) std::swap(symbols[i], symbols[next() % (i + 1)]);
    uint32_t stamps[256];
    for (uint32_t& s : stamps) s = next() % 3 == 0 ? 41 : next();
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t freq = static_cast<uint16_t>(next() % 2000);
      block[i * 4] = symbols[i];
      block[i * 4 + 1] = 0x5A;
      std::memcpy(&block[i * 4 + 2], &freq, 2);
    }
    for (uint32_t i = 0; i < count; i += 1 + count / 9) {
      // The encoder's pass looks only for symbols that are not excluded.
      if (stamps[symbols[i]] == 41) continue;
      const ExcludedPass narrow = passExcluded(block.data(), count, stamps, 41, symbols[i], nullptr, 3, false);
      const ExcludedPass vector = passExcluded(block.data(), count, stamps, 41, symbols[i], nullptr, 3, wide);
      EXPECT_EQ(narrow.index, i);
      EXPECT_EQ(narrow.offered, vector.offered) << "count " << count;
      EXPECT_EQ(narrow.index, vector.index) << "count " << count;
      EXPECT_EQ(narrow.cum, vector.cum) << "count " << count;
    }
    std::vector<uint32_t> narrowFreqs(count), vectorFreqs(count);
    // No byte equals -1, so this pass finds no symbol and is compared by its total and the
    // frequencies it writes.
    const ExcludedPass narrow = passExcluded(block.data(), count, stamps, 41, -1, narrowFreqs.data(), 3, false);
    const ExcludedPass vector = passExcluded(block.data(), count, stamps, 41, -1, vectorFreqs.data(), 3, wide);
    EXPECT_EQ(narrow.offered, vector.offered);
    EXPECT_EQ(narrowFreqs, vectorFreqs);
    for (uint32_t target = 3; target < narrow.offered + 5; target += 1 + narrow.offered / 40) {
      // Both searches read the same list, so a difference can only come from the search.
      const BlockSearch a = findTargetIn(narrowFreqs.data(), count, target, 3, false);
      const BlockSearch b = findTargetIn(narrowFreqs.data(), count, target, 3, wide);
      EXPECT_EQ(a.index, b.index) << "count " << count << " target " << target;
      EXPECT_EQ(a.cum, b.cum) << "count " << count << " target " << target;
    }
  }
}

// The order-0 table's sums over the excluded byte values: against a plain count, for every
// rank boundary, with about a third of the values excluded and large frequencies.
TEST(BlockSearch, ExcludedSumsAgreeWithAPlainCount) {
  uint32_t state = 7;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::vector<uint32_t> freqs(256), stamps(256);
  std::vector<int32_t> ranks(256);
  for (int b = 0; b < 256; ++b) {
    freqs[b] = next() % 40000;
    // Stamps that do not exclude are 40 or 42, just beside 41, so only a test for equality gives
    // the right sums.
    stamps[b] = next() % 3 == 0 ? 41 : 40 + next() % 2 * 2;
    ranks[b] = b + 1;
  }
  for (int b = 255; b > 0; --b) std::swap(ranks[b], ranks[next() % (b + 1)]);
  for (const bool wide : {false, wideSearchAvailable()}) {
    // Ranks are a permutation of 1 to 256. Rank 0 therefore puts every excluded value above, while
    // 256 and 257 put none there.
    for (int32_t rank = 0; rank <= 257; ++rank) {
      uint32_t all = 0, above = 0;
      for (int b = 0; b < 256; ++b) {
        if (stamps[b] != 41) continue;
        all += freqs[b];
        // The comparison is strict: an excluded value of rank 10 counts at boundary 9 but not at
        // 10.
        if (ranks[b] > rank) above += freqs[b];
      }
      const ExcludedSums s = sumExcluded(freqs.data(), ranks.data(), stamps.data(), 41, rank, wide);
      ASSERT_EQ(s.all, all) << "wide " << wide << " rank " << rank;
      ASSERT_EQ(s.above, above) << "wide " << wide << " rank " << rank;
      // The overload without ranks must give the same total.
      ASSERT_EQ(sumExcluded(freqs.data(), stamps.data(), 41, wide), all) << "wide " << wide;
    }
  }
}

}  // namespace
}  // namespace tavik
