#pragma once
// Decoding memory under a limit. A compressed file says before any byte is restored how much
// memory restoring it takes: a single stream needs its model, a block container one model per
// thread and, per thread, blocks of its block size in the making and waiting to be written.
// A hostile file can declare the largest blocks and the largest model at a cost of a few bytes
// per member, so a decoder that must stay within a limit decides here, from the header, how
// many threads it can afford, or that it cannot decode the file at all.
//
// The figures are upper bounds of what the decoder holds as it runs a container today
// (sequence_decoder.cpp): the caller's thread reads a member, hands it to the pool, and writes the
// restored blocks in order; with one thread a member is decoded when it is handed over and at
// most one is in hand, with more threads up to two per thread. A member in hand holds its
// stream until it is decoded and its restored block until it is written; while it is decoded, a
// member with UTF-8 letters holds its single bytes too (fewer than the block's). Each thread
// keeps its model (allocated whole at set-up, see Model::allocatedBytes) and its buffers.
//
// Pure functions: no limit is read from the system here (the program's default is a quarter
// of the physical memory, app/memory_limit.h).

#include <cstdint>

namespace tavik {

// What decoding holds besides the models and the blocks: the program and the caller's stream
// buffers, once; per thread, the text decoder's buffers (about 0.44 MB), the output stream's
// buffer and the stack.
inline constexpr uint64_t kProgramBytes = uint64_t{4} << 20;
inline constexpr uint64_t kThreadBuffersBytes = uint64_t{1} << 20;

// The most bytes a model of `memoryMb` (10 .. 50, the header's StreamSettings::memoryMb()) takes:
// its nominal size in millions of bytes, plus the million its pools may exceed it by.
constexpr uint64_t modelBytes(int memoryMb) {
  return (static_cast<uint64_t>(memoryMb) + 1) * 1'000'000;
}

// The largest model a header can name: what a container is planned with, since each of its
// members may name any model and the threads are set before the first member is read.
inline constexpr int kLargestModelMb = 50;

struct DecodingFile {
  // The container's block size B in bytes (format/container.h); 0 for a single stream.
  uint32_t blockSize = 0;
  // The model's memory of the single stream, 10 .. 50; for a container, kLargestModelMb.
  int memoryMb = kLargestModelMb;
  // The compressed input's length when known, else 0. The member streams held are parts of
  // the input, so together they never exceed it; without it each is bounded by the longest a
  // member may declare (2B + 64 KiB).
  uint64_t compressedLength = 0;
};

// The most bytes that decoding `file` may hold on `threads` threads (at least 1). A single
// stream decodes on the caller's thread whatever `threads` says.
uint64_t decodingBytes(const DecodingFile& file, int threads);

struct DecodingPlan {
  // The threads to decode with: those asked for, or fewer to fit the limit; 0 when the file is
  // refused.
  int threads = 0;
  // What decoding may hold with `threads`; when refused, what it needs with one thread (the
  // least this file can be decoded with), for the refusal's message.
  uint64_t neededBytes = 0;

  bool refused() const { return threads == 0; }
};

// The plan for decoding `file` under `limitBytes` (0: no limit) with `threadsAsked` threads
// (at least 1): the most threads up to those asked with which decodingBytes() stays within the
// limit, or a refusal (Status::kMemoryLimit) when one thread does not fit. A single stream is
// refused when its model and buffers exceed the limit, and otherwise keeps the threads asked
// for (it uses none of them).
DecodingPlan planDecoding(uint64_t limitBytes, const DecodingFile& file, int threadsAsked);

// The threads that planDecoding() gives, or a MemoryLimitError with what the file needs when it
// is refused.
int plannedThreads(uint64_t limitBytes, const DecodingFile& file, int threadsAsked);

}  // namespace tavik
