// The choice between the two kinds of file a compression writes, and the most bytes it writes.

#include <algorithm>
#include <cstdint>

#include "container/run.h"
#include "format/container.h"
#include "format/header.h"

namespace tavik {

namespace {

// The coder's expansion allowed per byte (1/kBoundDivisor) and per stream (kBoundSlack bytes).
constexpr uint64_t kBoundDivisor = 16;
constexpr uint64_t kBoundSlack = 256;

// Sums and products of the bound, which saturate at UINT64_MAX instead of wrapping.
uint64_t addOrMost(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
uint64_t multiplyOrMost(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

bool writesContainer(const BlockOptions& blocks, int64_t inputLength, bool outputSeeks) {
  return blocks.containerAsked || blocks.utf8Letters || !outputSeeks ||
         inputLength == InputStream::kUnknownLength || inputLength > kMaxInputLength;
}

uint64_t compressBound(uint64_t inputLength, const BlockOptions& blocks) {
  // A container: a block that the model cannot code smaller is stored, so that no member is
  // longer than its block and its fields. With UTF-8 letters a full block may pass up to three
  // bytes of a character on to the next: blocks hold at least blockSize - 3 bytes but the last.
  const uint64_t blockSize = std::max<uint64_t>(blocks.blockSize, 4);
  const uint64_t count = inputLength == 0 ? 0 : (inputLength - 1) / (blockSize - 3) + 2;
  const uint64_t memberFields = kStoredMemberFields;
  const uint64_t container = addOrMost(kLongestContainerHeader + kEndMarkSize,
                                       addOrMost(inputLength, multiplyOrMost(count, memberFields)));
  if (writesContainer(blocks, static_cast<int64_t>(std::min<uint64_t>(inputLength, INT64_MAX)),
                      true))
    return container;
  // A stream has no stored form: the coder's worst expansion measured, with a wide margin (its
  // longest header and its final four bytes besides). The push encoder and the stream
  // functions write a container of the same input.
  const uint64_t stream = addOrMost(kMaxHeaderSize + kBoundSlack + 4,
                                    addOrMost(inputLength, inputLength / kBoundDivisor));
  return std::max(stream, container);
}

}  // namespace tavik
