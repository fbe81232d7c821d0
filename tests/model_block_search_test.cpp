// The block searches give the same answer with and without vector instructions, for every
// length around the vector widths and every place of the symbol or target.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/block_search.h"

namespace tavik {
namespace {

template <uint32_t kStride>
void checkBlock(const std::vector<unsigned char>& block, uint32_t count) {
  const bool wide = wideSearchAvailable();
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t f;
    std::memcpy(&f, &block[i * kStride + 2], 2);
    total += f;
  }
  for (int symbol = 0; symbol < 256; symbol += 17) {
    const BlockSearch narrow = findSymbol<kStride>(block.data(), count, static_cast<uint8_t>(symbol), 5, false);
    const BlockSearch vector = findSymbol<kStride>(block.data(), count, static_cast<uint8_t>(symbol), 5, wide);
    ASSERT_EQ(narrow.index, vector.index) << "count " << count << " symbol " << symbol;
    ASSERT_EQ(narrow.cum, vector.cum) << "count " << count << " symbol " << symbol;
    if (narrow.index < count) {
      ASSERT_EQ(block[narrow.index * kStride], symbol);
    }
  }
  for (uint32_t target = 7; target < total + 9; target += 1 + total / 50) {
    const BlockSearch narrow = findTarget<kStride>(block.data(), count, target, 7, false);
    const BlockSearch vector = findTarget<kStride>(block.data(), count, target, 7, wide);
    ASSERT_EQ(narrow.index, vector.index) << "count " << count << " target " << target;
    ASSERT_EQ(narrow.cum, vector.cum) << "count " << count << " target " << target;
    if (narrow.index < count) {
      uint16_t f;
      std::memcpy(&f, &block[narrow.index * kStride + 2], 2);
      ASSERT_LE(narrow.cum, target);
      ASSERT_GT(narrow.cum + f, target);
    }
  }
}

TEST(BlockSearch, VectorAndPlainSearchesAgree) {
  uint32_t state = 99;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 100u, 255u}) {
    std::vector<unsigned char> narrow(count * 4 + 4), wide(count * 8 + 8);
    for (uint32_t i = 0; i < count; ++i) {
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

}  // namespace
}  // namespace tavik
