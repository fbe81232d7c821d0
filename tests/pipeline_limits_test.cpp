// Decoding memory under a limit: the threads a file's header allows, or its refusal, and that
// the bound covers what the program really holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/limits.h"
#include "pipeline_support.h"
#include "run_program.h"

namespace tavik {
namespace {

using namespace tavik::testing;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

struct PlanCase {
  const char* name;
  uint64_t limit;
  uint32_t blockSize;  // 0: a single stream
  int memoryMb;
  int threads;
  uint64_t compressedLength;
  int expectedThreads;  // 0: refused
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// A hostile file: 16 members of 256 MiB blocks of zeros in 268,962 bytes. One thread needs two
// blocks (the one decoded, and with UTF-8 letters its single bytes), each further thread three
// more (its next block waits to be written).
constexpr uint64_t kZerosContainer = 268'962;

const PlanCase kPlanCases[] = {
    {"NoLimitKeepsTheThreads", 0, 256 * kMiB, 50, 64, 0, 64},
    {"SingleStreamModelAboveTheLimit", 40 * kMiB, 0, 50, 8, 0, 0},
    {"SingleStreamWithinTheLimitKeepsTheThreadsAsked", 40 * kMiB, 0, 30, 8, 0, 8},
    {"SingleStreamOfTheLargestModelUnderNoLimit", 0, 0, 50, 1, 0, 1},
    {"HostileBlocksAtAQuarterGigabyteAreRefused", 256 * kMiB, 256 * kMiB, 20, 8, kZerosContainer,
     0},
    {"HostileBlocksAtOneGigabyteOneThread", kGiB, 256 * kMiB, 20, 8, kZerosContainer, 1},
    {"HostileBlocksAtTwoGigabytesTwoThreads", 2 * kGiB, 256 * kMiB, 20, 8, kZerosContainer, 2},
    {"HostileBlocksAtSixGigabytesSevenThreads", 6 * kGiB, 256 * kMiB, 20, 8, kZerosContainer, 7},
    {"HostileBlocksOneThreadAskedFits", 6 * kGiB, 256 * kMiB, 20, 1, kZerosContainer, 1},
    // Default blocks: per thread 21 MB of model, its buffers, three blocks and two streams of
    // at most 8 MiB + 64 KiB; four threads fit in 256 MiB, five do not.
    {"DefaultBlocksLowered", 256 * kMiB, 4 * kMiB, 20, 8, 0, 4},
    // The streams held are parts of the input: a short input lets the same threads fit.
    {"ShortInputBoundsTheStreams", 150 * kMiB, 4 * kMiB, 20, 8, 2 * kMiB, 4},
    {"UnknownInputLengthTakesTheLongestStreams", 150 * kMiB, 4 * kMiB, 20, 8, 0, 2},
    {"SmallBlocksLargestModelOneThread", 64 * kMiB, kMiB, 50, 64, 0, 1},
    {"SmallBlocksSmallestModelThreeThreads", 64 * kMiB, kMiB, 10, 64, 0, 3},
    {"LargeLimitHalfOfSixtyFourThreads", 16 * kGiB, 64 * kMiB, 50, 64, 0, 32},
    {"LimitOfOneByteRefusesEverything", 1, kMiB, 10, 1, 0, 0},
};

class PlanCaseTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanCaseTest, ChoosesTheThreads) {
  const PlanCase& c = GetParam();
  const DecodingFile file{c.blockSize, c.memoryMb, c.compressedLength};
  const DecodingPlan plan = planDecoding(c.limit, file, c.threads);
  EXPECT_EQ(plan.threads, c.expectedThreads);
  EXPECT_EQ(plan.refused(), c.expectedThreads == 0);
  if (plan.refused()) {
    EXPECT_GT(plan.neededBytes, c.limit) << "a refusal names what one thread needs";
  } else if (c.limit != 0) {
    EXPECT_LE(plan.neededBytes, c.limit);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PlanCaseTest, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Over block sizes of 1 to 256 MiB, models of 10 to 50 MB, 1 to 64 threads and limits from
// none to 64 GiB: the plan never exceeds the threads asked or the limit, uses every thread
// that fits, refuses exactly when one thread does not fit, and needs more for more threads,
// larger blocks and larger models.
TEST(DecodingMemory, PlansKeepTheLimitAndUseWhatFits) {
  const uint64_t limits[] = {0, 32 * kMiB, 100 * kMiB, 512 * kMiB, 3 * kGiB, 64 * kGiB};
  for (uint32_t blockMiB : {0u, 1u, 4u, 16u, 64u, 256u}) {
    for (int memoryMb = 10; memoryMb <= 50; memoryMb += 5) {
      for (uint64_t length : {uint64_t{0}, uint64_t{100'000}, 10 * kGiB}) {
        const DecodingFile file{static_cast<uint32_t>(blockMiB * kMiB), memoryMb, length};
        for (int threads : {1, 2, 3, 8, 33, 64}) {
          const std::string at =
              "B " + std::to_string(blockMiB) + " MiB, " + std::to_string(memoryMb) +
              " MB, length " + std::to_string(length) + ", " + std::to_string(threads) + " threads";
          const uint64_t need = decodingBytes(file, threads);
          if (threads > 1 && blockMiB != 0) {
            EXPECT_GT(need, decodingBytes(file, threads - 1)) << at;
          }
          if (memoryMb > 10) {
            EXPECT_GT(need, decodingBytes({file.blockSize, memoryMb - 5, length}, threads)) << at;
          }
          if (blockMiB > 1) {
            EXPECT_GT(need, decodingBytes({file.blockSize / 2, memoryMb, length}, threads)) << at;
          }
          EXPECT_GE(need, modelBytes(memoryMb) * static_cast<uint64_t>(blockMiB == 0 ? 1 : threads))
              << at;
          for (uint64_t limit : limits) {
            const DecodingPlan plan = planDecoding(limit, file, threads);
            const std::string under = at + ", limit " + std::to_string(limit);
            ASSERT_EQ(plan.refused(), limit != 0 && decodingBytes(file, 1) > limit) << under;
            if (plan.refused()) {
              EXPECT_EQ(plan.neededBytes, decodingBytes(file, 1)) << under;
              continue;
            }
            ASSERT_GE(plan.threads, 1) << under;
            EXPECT_LE(plan.threads, threads) << under;
            if (blockMiB == 0) {
              EXPECT_EQ(plan.threads, threads) << under;
              continue;
            }
            EXPECT_EQ(plan.neededBytes, decodingBytes(file, plan.threads)) << under;
            if (limit != 0) {
              EXPECT_LE(plan.neededBytes, limit) << under;
            }
            if (plan.threads < threads) {
              EXPECT_GT(decodingBytes(file, plan.threads + 1), limit)
                  << under << ": a thread more fits";
            }
          }
        }
      }
    }
  }
}

// The bound covers what the program holds: a container of blocks of zeros, which restore from
// a few bytes each, decoded on one, two and four threads (more threads than members in hand
// would leave blocks waiting to be written). The model of zeros stays small, so the blocks
// make up the peak.
TEST(DecodingMemory, TheBoundCoversThePeakResidentMemory) {
#ifdef TAVIK_UNDER_ASAN
  GTEST_SKIP() << "the sanitizers keep shadow memory and quarantines of their own";
#else
  constexpr uint32_t kBlock = 4 * kMiB;
  TempDir dir;
  writeFile(dir / "zeros", Bytes(10 * size_t{kBlock}, 0));
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "-B4", "zeros", "zeros.tk"}).status, 0);
  const uint64_t length = readFile(dir / "zeros.tk").size();
  for (int threads : {1, 2, 4}) {
    const ProgramResult decode =
        runTavik(dir.path(), {"d", "-si", "-T" + std::to_string(threads), "zeros.tk", "/dev/null"});
    ASSERT_EQ(decode.status, 0) << threads;
    const uint64_t bound = decodingBytes({kBlock, 20, length}, threads);
    EXPECT_LE(static_cast<uint64_t>(decode.peakResidentKb) * 1024, bound) << threads << " threads";
    // More than one block: the bound is not met by a program that holds nothing.
    EXPECT_GT(static_cast<uint64_t>(decode.peakResidentKb) * 1024, kBlock) << threads << " threads";
  }
#endif
}

// The program's limit, -Ln: a file that needs more is refused with what it needs, before its
// output is touched (an existing file stays); within the limit, and with -L0, it decodes.
TEST(DecodingMemory, ProgramRefusesAFileAboveItsLimitAndKeepsTheOutput) {
  TempDir dir;
  const Bytes text = makeProse(30000, {});
  writeFile(dir / "text", text);
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "text", "text.tk"}).status, 0);
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "-B1", "text", "blocks.tk"}).status, 0);
  const Bytes kept = {'k', 'e', 'p', 't'};
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // in the output, or nullptr
  };
  const Case cases[] = {
      {{"d", "-L20", "text.tk", "out"},
       1,
       "Not enough memory allowed: this file needs 26 MB to decode (limit 20 MB; -Ln sets it)"},
      {{"d", "-l50", "-T2", "blocks.tk", "out"}, 1, "this file needs 56 MB to decode (limit 50"},
      {{"t", "-L20", "text.tk"}, 1, "text.tk: Not enough memory allowed: this file needs 26 MB"},
      {{"d", "-L64", "-T8", "blocks.tk", "out"}, 0, nullptr},
      {{"d", "-L30", "text.tk", "out"}, 0, nullptr},
      {{"d", "-L0", "text.tk", "out"}, 0, nullptr},
      {{"d", "-L16777217", "text.tk", "out"}, 1, "Switch out of range: l16777217 (-Ln, n - [0.."},
      {{"e", "-L20", "text", "out"}, 1, "Unknown switch: l20"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    writeFile(dir / "out", kept);
    const ProgramResult r = runTavik(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.message != nullptr) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    const Bytes expected = c.args[0] == "d" && c.status == 0 ? text : kept;
    EXPECT_TRUE(readFile(dir / "out") == expected);
  }
}

}  // namespace
}  // namespace tavik
