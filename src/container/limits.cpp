#include "container/limits.h"

#include <algorithm>

#include "common/error.h"
#include "format/container.h"

namespace tavik {

namespace {

// Blocks and member streams that a container's decoding holds at once on `threads` threads.
// One thread: the member being decoded holds its stream, its block and its single bytes (two
// blocks); before it, the block of the one decoded last waits while the next member is read
// (one block and one stream). More threads: each decodes one member (two blocks) while another
// of its two waits to be written (one block) or to be decoded (one stream), and the caller's
// thread reads one more member than the pool holds.
struct HeldAtOnce {
  uint64_t blocks;
  uint64_t streams;
};

HeldAtOnce heldAtOnce(int threads) {
  const auto t = static_cast<uint64_t>(threads);
  if (threads == 1) return {2, 1};
  return {3 * t, 2 * t + 1};
}

}  // namespace

uint64_t decodingBytes(const DecodingFile& file, int threads) {
  threads = std::max(threads, 1);
  const uint64_t perThread = modelBytes(file.memoryMb) + kThreadBuffersBytes;
  if (file.blockSize == 0) return kProgramBytes + perThread;
  const HeldAtOnce held = heldAtOnce(threads);
  uint64_t streams = held.streams * maxMemberStream(file.blockSize);
  if (file.compressedLength != 0) streams = std::min(streams, file.compressedLength);
  return kProgramBytes + static_cast<uint64_t>(threads) * perThread + held.blocks * file.blockSize +
         streams;
}

DecodingPlan planDecoding(uint64_t limitBytes, const DecodingFile& file, int threadsAsked) {
  threadsAsked = std::max(threadsAsked, 1);
  const auto fits = [&](int threads) {
    return limitBytes == 0 || decodingBytes(file, threads) <= limitBytes;
  };
  if (!fits(1)) return {0, decodingBytes(file, 1)};
  if (file.blockSize == 0) return {threadsAsked, decodingBytes(file, 1)};
  // decodingBytes grows with the threads.
  int threads = threadsAsked;
  while (threads > 1 && !fits(threads)) --threads;
  return {threads, decodingBytes(file, threads)};
}

int plannedThreads(uint64_t limitBytes, const DecodingFile& file, int threadsAsked) {
  const DecodingPlan plan = planDecoding(limitBytes, file, threadsAsked);
  if (plan.refused()) throw MemoryLimitError(plan.neededBytes);
  return plan.threads;
}

}  // namespace tavik
