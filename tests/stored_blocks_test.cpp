// Stored blocks: the fast test never sends to storage a block that the model would code smaller
// than itself, incompressible blocks are stored and restored on any number of threads, coded
// blocks keep the bytes they always had, and a stored member that does not hold its block is
// refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "blocks_support.h"
#include "common/byte_stream.h"
#include "common/crc32.h"
#include "common/error.h"
#include "container/run.h"
#include "container/stored_blocks.h"
#include "format/container.h"
#include "support/generate.h"
#include "support/memory_run.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::compressedInBlocks;
using testing::restored;
using testing::RestoreRun;

// ---- The fast test ----------------------------------------------------------------------

constexpr size_t kTested = 256 << 10;

// Inputs whose byte values are spread evenly, or nearly so, over the whole block, so that only
// the structure beyond single bytes tells whether the model can code them smaller.
struct FastCase {
  const char* name;
  Bytes (*make)();
  bool incompressible;  // what the fast test says
};

const FastCase kFastCases[] = {
    {"Noise", [] { return testing::randomBytes(kTested, 1); }, true},
    {"NoiseAtTheSmallestTestedLength", [] { return testing::randomBytes(kSmallestTestedBlock, 2); },
     true},
    // Below it the model decides alone.
    {"NoiseShorterThanTested", [] { return testing::randomBytes(kSmallestTestedBlock - 1, 3); },
     false},
    {"Prose", [] { return testing::makeProse(kTested, {}); }, false},
    // Compressed files in a tar: a header of names, octal fields and zeros every 16 KiB.
    {"NoiseWithTarHeaders",
     [] {
       Bytes b = testing::randomBytes(kTested, 4);
       for (size_t at = 0; at + 512 <= b.size(); at += 16384) {
         std::fill_n(b.begin() + static_cast<ptrdiff_t>(at), 512, 0);
         const std::string fields = "usr/share/doc/pkg/changelog.gz 0000644 0000000 14735511617";
         std::copy(fields.begin(), fields.end(), b.begin() + static_cast<ptrdiff_t>(at));
       }
       return b;
     },
     false},
    {"ArithmeticProgression",
     [] {
       Bytes b(kTested);
       for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 37);
       return b;
     },
     false},
    // Each byte a small random step from the one before: even over all values, but told by it.
    {"RandomWalk",
     [] {
       testing::Rng rng(5);
       Bytes b(kTested);
       for (size_t i = 1; i < b.size(); ++i) b[i] = static_cast<uint8_t>(b[i - 1] + rng.below(16));
       return b;
     },
     false},
    // Records of two bytes, the second one more than the first.
    {"PairsOfNeighbours",
     [] {
       Bytes b = testing::randomBytes(kTested, 6);
       for (size_t i = 1; i < b.size(); i += 2) b[i] = static_cast<uint8_t>(b[i - 1] + 1);
       return b;
     },
     false},
    {"SortedNumbers",
     [] {
       testing::Rng rng(7);
       std::vector<uint32_t> numbers(kTested / 4);
       for (uint32_t& v : numbers) v = rng.next();
       std::sort(numbers.begin(), numbers.end());
       Bytes b(kTested);
       std::memcpy(b.data(), numbers.data(), b.size());
       return b;
     },
     false},
    // 32 KiB of noise four times: every byte but those of the first copy is a repeat.
    {"RepeatedNoise",
     [] {
       const Bytes part = testing::randomBytes(32 << 10, 8);
       Bytes b;
       for (int i = 0; i < 4; ++i) b.insert(b.end(), part.begin(), part.end());
       return b;
     },
     false},
};

class FastTest : public ::testing::TestWithParam<FastCase> {};

// The test's verdict, and the invariant it keeps: a block it stores is one that the model codes
// to no fewer bytes than the block has.
TEST_P(FastTest, StoresOnlyWhatTheModelCannotCodeSmaller) {
  const Bytes block = GetParam().make();
  const bool incompressible = looksIncompressible(block);
  const uint32_t redundancy = measureRedundancy(block).total();
  EXPECT_EQ(incompressible, GetParam().incompressible) << redundancy;
  // The test stops adding once the verdict is sure; the whole measure agrees with it.
  EXPECT_EQ(incompressible,
            block.size() >= kSmallestTestedBlock && redundancy < kIncompressibleBelow);
  if (incompressible) {
    EXPECT_GE(testing::compressInMemory(block, Options{}).size(), block.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, FastTest, ::testing::ValuesIn(kFastCases),
                         [](const ::testing::TestParamInfo<FastCase>& info) {
                           return info.param.name;
                         });

// ---- Whole runs ---------------------------------------------------------------------------

constexpr uint32_t kBlock = 1 << 16;

struct Member {
  bool stored;
  bool letters;
  Bytes stream;
};

std::vector<Member> membersOf(const Bytes& container) {
  InputStream in(container);
  ContainerReader reader(in);
  EXPECT_EQ(reader.readHeader(), Status::kOk);
  std::vector<Member> members;
  ContainerItem item;
  while (reader.readItem(item) == Status::kOk && !item.endMark)
    members.push_back({item.stored(), !item.letters.empty(), item.stream});
  EXPECT_TRUE(item.endMark);
  return members;
}

BlockOptions blocksOf(int threads, bool utf8Letters = false) {
  BlockOptions blocks;
  blocks.threads = threads;
  blocks.blockSize = kBlock;
  blocks.utf8Letters = utf8Letters;
  return blocks;
}

// Noise is stored block by block, the last short block too (the model coded it larger), and
// the container is the input and the container's fields alone.
TEST(StoredBlocks, NoiseIsStoredAndRestored) {
  const Bytes input = testing::randomBytes(4 * kBlock + 1000, 9);
  const Bytes container = compressedInBlocks(input, blocksOf(1)).output;
  EXPECT_EQ(container.size(),
            input.size() + kContainerHeaderSize + 5 * (kMemberPrefixSize + 1 + 4) + kEndMarkSize);
  for (const Member& m : membersOf(container)) EXPECT_TRUE(m.stored);
  for (int threads : {2, 3}) {
    EXPECT_EQ(compressedInBlocks(input, blocksOf(threads)).output, container);
    for (bool fromPipe : {false, true}) {
      const RestoreRun r = restored(container, threads, fromPipe);
      EXPECT_EQ(r.status, Status::kOk);
      EXPECT_TRUE(r.figures.crcOk);
      EXPECT_TRUE(r.output == input);
    }
  }
}

// Text, noise and text again: the text blocks are the files they always were, the noise is
// stored, on any number of threads; with -U8 the noise is stored without letters.
TEST(StoredBlocks, MixedInputsStoreOnlyTheNoise) {
  // Blocks of whole characters, so that -U8 cuts them where the others do.
  const std::string line =
      testing::utf8Of(U"Съешь же ещё этих мягких французских булок, да выпей чаю.\n");
  Bytes text;
  while (text.size() + line.size() <= kBlock) text.insert(text.end(), line.begin(), line.end());
  text.resize(kBlock, '\n');
  Bytes middle = testing::randomBytes(kBlock, 10);
  middle.back() = '\n';
  Bytes input = text;
  input.insert(input.end(), middle.begin(), middle.end());
  input.insert(input.end(), text.begin(), text.end());
  for (bool letters : {false, true}) {
    SCOPED_TRACE(letters ? "-U8" : "without -U8");
    const Bytes container = compressedInBlocks(input, blocksOf(1, letters)).output;
    const std::vector<Member> members = membersOf(container);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_TRUE(members[1].stored);
    EXPECT_FALSE(members[1].letters);
    EXPECT_TRUE(members[1].stream == middle);
    for (size_t k : {0, 2}) {
      EXPECT_FALSE(members[k].stored);
      EXPECT_EQ(members[k].letters, letters);
      if (!letters) {
        EXPECT_TRUE(members[k].stream == testing::compressInMemory(text, Options{}));
      }
    }
    for (int threads : {2, 3})
      EXPECT_EQ(compressedInBlocks(input, blocksOf(threads, letters)).output, container);
    const RestoreRun r = restored(container, 2);
    EXPECT_EQ(r.status, Status::kOk);
    EXPECT_TRUE(r.output == input);
  }
}

// A stored member whose bytes, check or length are not those of its block: the blocks before
// it are written, nothing from it on, and the run does not end well.
TEST(StoredBlocks, DamagedStoredMembersAreRefused) {
  const Bytes input = testing::randomBytes(3 * kBlock, 11);
  const Bytes container = compressedInBlocks(input, blocksOf(1)).output;
  const size_t member1 = kContainerHeaderSize + kMemberPrefixSize + 1 + kBlock + 4;
  const size_t bytes1 = member1 + kMemberPrefixSize + 1;
  const Bytes first(input.begin(), input.begin() + kBlock);
  struct Damage {
    const char* name;
    size_t offset;
    Status status;  // kCrcMismatch: the run ends with the check failed
  };
  for (const Damage& d : {Damage{"a byte of the block", bytes1 + 1000, Status::kCrcMismatch},
                          Damage{"the check", bytes1 + kBlock, Status::kCrcMismatch},
                          Damage{"the stored length", member1, Status::kCorrupt}}) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(d.name) + ", threads " + std::to_string(threads));
      Bytes file = container;
      file[d.offset] ^= 0x01;
      const RestoreRun r = restored(file, threads);
      if (d.status == Status::kCrcMismatch) {
        EXPECT_EQ(r.status, Status::kOk);
        EXPECT_FALSE(r.figures.crcOk);
      } else {
        EXPECT_EQ(r.status, d.status);
      }
      EXPECT_TRUE(r.output == first);
    }
  }
}

}  // namespace
}  // namespace tavik
