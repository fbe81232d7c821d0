#include "container/stored_blocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tavik {

namespace {

// Entropies are counted in bits with 16 fraction bits, in integers only: the test decides what
// the container holds, so it must come out the same on every machine.
constexpr int kFraction = 16;
constexpr uint64_t kOne = uint64_t{1} << kFraction;

constexpr uint64_t q16(double bits) {
  return static_cast<uint64_t>(bits * static_cast<double>(kOne) + 0.5);
}

// log2(x) for x >= 1: the whole part from the highest bit, each fraction bit by squaring the
// mantissa (held with 30 fraction bits, so that its square fits in 64 bits).
constexpr uint64_t log2Q16(uint64_t x) {
  const int whole = static_cast<int>(std::bit_width(x)) - 1;
  uint64_t m = whole >= 30 ? x >> (whole - 30) : x << (30 - whole);
  uint64_t fraction = 0;
  for (int bit = kFraction - 1; bit >= 0; --bit) {
    m = (m * m) >> 30;
    if (m >= uint64_t{2} << 30) {
      m >>= 1;
      fraction |= uint64_t{1} << bit;
    }
  }
  return static_cast<uint64_t>(whole) << kFraction | fraction;
}
static_assert(log2Q16(1) == 0 && log2Q16(2) == kOne && log2Q16(1u << 20) == 20 * kOne);
static_assert(log2Q16(3) >= q16(1.58496) - 2 && log2Q16(3) <= q16(1.58496) + 2);

// ---- Windows -----------------------------------------------------------------------------

// A block is looked at in windows of 4 KiB, where a tar header, a run of zeros or a page of
// text among compressed bytes shows as a skewed byte distribution.
constexpr size_t kWindow = 4096;
constexpr uint64_t kWindowLog2 = 12;

// c * log2(c) for the counts a window can hold.
constexpr auto kCountLog = [] {
  std::array<uint32_t, kWindow + 1> table{};
  for (uint64_t c = 1; c <= kWindow; ++c) table[c] = static_cast<uint32_t>(c * log2Q16(c));
  return table;
}();

// The order-0 entropy of 4096 random bytes, as counted (the mean over many windows: a window
// of random bytes lacks some values and repeats others, so it comes out below 8 bits), and how
// far below it a window must be to count: 6 standard deviations.
constexpr uint64_t kRandomWindowEntropy = q16(7.95456);
constexpr uint64_t kWindowMargin = q16(0.025);

// The bits, with 16 fraction bits, that the windows of skewed bytes could save.
uint64_t windowSavings(std::span<const uint8_t> block) {
  uint64_t saved = 0;
  std::array<uint32_t, 256> counts;
  for (size_t at = 0; at + kWindow <= block.size(); at += kWindow) {
    counts.fill(0);
    for (const uint8_t b : block.subspan(at, kWindow)) ++counts[b];
    uint64_t sumCountLog = 0;
    for (const uint32_t c : counts) sumCountLog += kCountLog[c];
    const uint64_t entropy = ((kWindow * kWindowLog2 << kFraction) - sumCountLog) / kWindow;
    if (entropy + kWindowMargin < kRandomWindowEntropy)
      saved += (kRandomWindowEntropy - entropy) * kWindow;
  }
  return saved;
}

// ---- The whole block ---------------------------------------------------------------------

// Total code length in bits (16 fraction bits) of `samples` symbols counted in `counts`, at
// their own frequencies, with the Miller-Madow correction for the values a finite sample
// misses: (cells seen - 1) / (2 ln 2) bits, without which 64 Ki cells of random bytes would
// look redundant.
template <class Counts> uint64_t codeLength(const Counts& counts, uint64_t samples) {
  uint64_t sumCountLog = 0;
  uint64_t seen = 0;
  for (const uint32_t c : counts) {
    if (c == 0) continue;
    sumCountLog += c * log2Q16(c);
    ++seen;
  }
  constexpr uint64_t kMillerMadow = q16(0.7213475);  // 1 / (2 ln 2)
  return samples * log2Q16(samples) - sumCountLog + (seen - 1) * kMillerMadow;
}

// The share in millionths of `bitsPerByte` (16 fraction bits) of 8 bits.
uint32_t millionthsOfEight(uint64_t bitsPerByte) {
  return static_cast<uint32_t>(std::min<uint64_t>(bitsPerByte, 8 * kOne) * 1000000 / (8 * kOne));
}

// How well the byte 1, 2 or 4 places back (for runs, tables and records of 2 and 4 bytes) tells
// a byte, against the order-0 entropy of the same bytes: the best of the three. Dependence of
// this kind spreads over a whole block, so a sample of about 1 MiB of it is enough: every
// window of a block up to 2 MiB, every second of one up to 3 MiB, and so on. The byte back is
// taken to a few high bits only where the sample is too small to fill 256 contexts with 32
// samples a cell, so that the counts stay far above the noise of their sampling.
struct Neighbours {
  uint32_t order0 = 0;      // millionths: what order-0 coding saves against 8 bits
  uint32_t neighbours = 0;  // millionths: what the best neighbour saves on top
};

constexpr size_t kFirst = 4;  // of each window: the bytes with all three neighbours in it

// The windows of the sample start every this many bytes.
size_t sampleStep(size_t n) { return std::max<size_t>(1, n >> 20) * kWindow; }

// Calls visit(p) for each byte p of the sample: the bytes of every sampled window but its first
// kFirst.
template <class Visit> void forEachSampled(std::span<const uint8_t> block, Visit&& visit) {
  const size_t n = block.size();
  const size_t every = sampleStep(n);
  for (size_t at = 0; at < n; at += every) {
    const uint8_t* const window = block.data() + at;
    const size_t end = std::min(kWindow, n - at);
    for (size_t i = kFirst; i < end; ++i) visit(window + i);
  }
}

uint64_t sampleSize(size_t n) {
  uint64_t samples = 0;
  const size_t every = sampleStep(n);
  for (size_t at = 0; at < n; at += every)
    samples += std::min(kWindow, n - at) - std::min(kFirst, n - at);
  return samples;
}

uint32_t order0Share(uint64_t order0) {
  return millionthsOfEight(8 * kOne - std::min(order0, 8 * kOne));
}

// The order-0 entropy of the sample's `samples` bytes, in bits per byte (16 fraction bits).
uint64_t order0Bits(std::span<const uint8_t> block, uint64_t samples) {
  std::array<uint32_t, 256> values{};
  forEachSampled(block, [&values](const uint8_t* p) { ++values[*p]; });
  return codeLength(values, samples) / samples;
}

// Neighbours' order0 alone: one pass over the sample, no pairs.
uint32_t order0Savings(std::span<const uint8_t> block) {
  const uint64_t samples = sampleSize(block.size());
  return samples == 0 ? 0 : order0Share(order0Bits(block, samples));
}

Neighbours neighbourSavings(std::span<const uint8_t> block) {
  static constexpr size_t kBack[] = {1, 2, 4};
  const uint64_t samples = sampleSize(block.size());
  if (samples == 0) return {};
  int contextBits = 8;
  while (contextBits > 0 && (uint64_t{256} << (contextBits + 5)) > samples) --contextBits;
  const int shift = 8 - contextBits;
  std::vector<uint32_t> pairs(std::size(kBack) << 16);
  forEachSampled(block, [&pairs, shift](const uint8_t* p) {
    for (size_t k = 0; k < std::size(kBack); ++k)
      ++pairs[k << 16 | static_cast<size_t>(*(p - kBack[k]) >> shift) << 8 | *p];
  });
  const uint64_t order0 = order0Bits(block, samples);
  uint64_t best = order0;
  for (size_t k = 0; k < std::size(kBack); ++k) {
    const std::span<const uint32_t> joint(pairs.data() + (k << 16), size_t{1} << 16);
    std::array<uint32_t, 256> contexts{};
    for (size_t cell = 0; cell < joint.size(); ++cell) contexts[cell >> 8] += joint[cell];
    const uint64_t jointBits = codeLength(joint, samples);
    const uint64_t contextBitsTotal = codeLength(contexts, samples);
    const uint64_t conditional =
        jointBits > contextBitsTotal ? (jointBits - contextBitsTotal) / samples : 0;
    best = std::min(best, conditional);
  }
  return {order0Share(order0), millionthsOfEight(order0 - best)};
}

// ---- Repeats -----------------------------------------------------------------------------

// Strings of 8 bytes that occur again, found at positions chosen by their own bytes (one in
// 16), so that the second copy of a string meets the positions of the first: the bytes of the
// copies found, each counted once.
uint64_t repeatedBytes(std::span<const uint8_t> block) {
  constexpr int kTableBits = 16;
  constexpr size_t kString = 8;
  if (block.size() < kString) return 0;
  std::vector<uint32_t> last(size_t{1} << kTableBits);  // position + 1 of a chosen string
  const uint8_t* p = block.data();
  const size_t end = block.size() - kString;
  uint64_t repeated = 0;
  for (size_t i = 0; i <= end;) {
    uint64_t string;
    std::memcpy(&string, p + i, kString);
    const uint64_t hash = string * 0x9E3779B97F4A7C15u;
    if ((hash >> 28 & 15) != 0) {
      ++i;
      continue;
    }
    uint32_t& slot = last[hash >> (64 - kTableBits)];
    const size_t before = slot;
    slot = static_cast<uint32_t>(i + 1);
    if (before == 0 || std::memcmp(p + before - 1, p + i, kString) != 0) {
      ++i;
      continue;
    }
    size_t length = kString;
    while (i + length < block.size() && p[before - 1 + length] == p[i + length]) ++length;
    repeated += length;
    i += length;
  }
  return repeated;
}

// The windows' and the repeats' parts of the measure, in millionths of the block.
uint32_t windowShare(std::span<const uint8_t> block) {
  return millionthsOfEight(windowSavings(block) / block.size());
}
uint32_t repeatShare(std::span<const uint8_t> block) {
  return static_cast<uint32_t>(repeatedBytes(block) * 1000000 / block.size());
}

}  // namespace

BlockRedundancy measureRedundancy(std::span<const uint8_t> block) {
  BlockRedundancy r;
  if (block.size() <= 4) return r;
  const Neighbours neighbours = neighbourSavings(block);
  r.order0 = neighbours.order0;
  r.neighbours = neighbours.neighbours;
  r.windows = windowShare(block);
  r.repeats = repeatShare(block);
  return r;
}

// The verdict of measureRedundancy(block).total() < kIncompressibleBelow, with the parts added
// from the cheapest on: every part is at least 0, so once the sum reaches the threshold the
// rest cannot change the verdict. Most data shows it in the order-0 part, at a pass over a
// sample of the block instead of the whole measure, whose cost showed in the coding time of
// every compressible block (bench/model-speed.md).
bool looksIncompressible(std::span<const uint8_t> block) {
  if (block.size() < kSmallestTestedBlock) return false;
  uint64_t total = order0Savings(block);
  if (total >= kIncompressibleBelow) return false;
  total += windowShare(block);
  if (total >= kIncompressibleBelow) return false;
  total += neighbourSavings(block).neighbours;
  if (total >= kIncompressibleBelow) return false;
  total += repeatShare(block);
  return total < kIncompressibleBelow;
}

}  // namespace tavik
