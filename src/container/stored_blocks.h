#pragma once
// Stored blocks: a block of the container whose compressed file would not be smaller than the
// block is written as it is (format/container.h, member feature bit 1). Data that is already
// compressed (packages, photos, .gz and .xz files) would cost the model's full time and come
// out a little larger; a cheap look at the block's statistics sends such blocks to storage
// without running the model, and a block that the model coded to no fewer bytes than it has is
// stored all the same. Both tests look at nothing but the block's bytes, so the container's
// bytes do not depend on the threads, and a block that the model compresses is never stored:
// containers of compressible data stay as they were.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavik {

// What the fast test finds in a block: estimates of the bytes that a model could save, each as
// a share of the block in millionths. Random bytes give about 0 everywhere.
struct BlockRedundancy {
  uint32_t order0 = 0;      // a skewed byte distribution in a sample of the whole block
  uint32_t windows = 0;     // windows of the block whose bytes are skewed (runs, headers, text)
  uint32_t neighbours = 0;  // the bytes 1, 2 or 4 places back telling a byte (the best of them)
  uint32_t repeats = 0;     // strings of 8 bytes or more found again further on

  uint32_t total() const { return order0 + windows + neighbours + repeats; }
};

// Blocks shorter than this are not tested: the model codes them in little time, and their
// statistics are too few to tell.
inline constexpr size_t kSmallestTestedBlock = size_t{64} << 10;
// Below this estimate of redundancy, in millionths of the block, the model is not tried: a
// little above what data without redundancy shows, which the model codes larger than itself,
// and far below what the blocks it codes smaller showed (the figures: bench/model-speed.md).
inline constexpr uint32_t kIncompressibleBelow = 300;

BlockRedundancy measureRedundancy(std::span<const uint8_t> block);

// The fast test: whether the block is clearly incompressible, so that it is stored without
// running the model. Blocks shorter than kSmallestTestedBlock never are.
bool looksIncompressible(std::span<const uint8_t> block);

// Makes the member form of a block (`block`, its bytes): unless the fast test stores it,
// `code()` compresses it into `member` and returns the member bytes that stand in for the
// block (codedMemberBytes). Returns true when the block is stored instead; `member` then holds
// the block's bytes, taken from `block`.
template <class Code>
bool codeOrStore(std::vector<uint8_t>& block, std::vector<uint8_t>& member, Code&& code) {
  if (!looksIncompressible(block) && code() < block.size()) return false;
  member.swap(block);
  return true;
}

}  // namespace tavik
