// The program when its surroundings fail: an output that cannot take the bytes (a full disk,
// a pipe that cannot seek back to the header) and a memory limit below the model's size. Each
// ends the run with one clear line and exit status 1, in both directions.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "run_program.h"

namespace tavik {
namespace {

using testing::readFile;
using testing::runTavik;
using testing::TempDir;
using testing::writeFile;

std::vector<uint8_t> textOf(size_t size) {
  std::mt19937 rng(9);
  const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dogs\n"};
  std::vector<uint8_t> b;
  while (b.size() < size)
    for (const char* c = words[rng() % 8]; *c; ++c) b.push_back(static_cast<uint8_t>(*c));
  return b;
}

std::vector<uint8_t> noiseOf(size_t size) {
  std::mt19937 rng(10);
  std::vector<uint8_t> b(size);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

struct FullDiskCase {
  const char* name;
  const char* command;
  std::vector<uint8_t> input;  // compressed first when the command is "d"
};

// Small outputs fail at the last write (the header's CRC and length, or the close); outputs
// beyond the stream buffer fail while coding.
class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, IsAWriteFailureNotAFinishedRun) {
  const FullDiskCase& c = GetParam();
  TempDir dir;
  std::string input = "in";
  writeFile(dir / "in", c.input);
  if (std::string(c.command) == "d") {
    ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "in", "in.tk"}).status, 0);
    input = "in.tk";
  }
  const testing::ProgramResult quiet = runTavik(dir.path(), {c.command, "-si", input, "/dev/full"});
  EXPECT_EQ(quiet.out, "Can't write file: /dev/full\n");
  EXPECT_EQ(quiet.status, 1);

  // With the report on, the message ends the output: no report follows it.
  const testing::ProgramResult loud = runTavik(dir.path(), {c.command, input, "/dev/full"});
  const std::string tail = "Can't write file: /dev/full\n";
  ASSERT_GE(loud.out.size(), tail.size());
  EXPECT_EQ(loud.out.substr(loud.out.size() - tail.size()), tail);
  EXPECT_EQ(loud.out.find("Compressed:"), std::string::npos);
  EXPECT_EQ(loud.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    BothDirections, FullDisk,
    ::testing::Values(FullDiskCase{"EncodeSmall", "e", textOf(3000)},
                      FullDiskCase{"EncodeLarge", "e", noiseOf(200000)},
                      FullDiskCase{"DecodeSmall", "d", textOf(3000)},
                      FullDiskCase{"DecodeLarge", "d", textOf(300000)}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipe takes the stream but cannot seek back to fill in the header. (The messages go to
// standard error: the output is standard output.)
TEST(OutputFailure, HeaderThatCannotBePatchedIsAWriteFailure) {
  TempDir dir;
  writeFile(dir / "in", textOf(2000));
  const testing::ProgramResult result =
      testing::shell(dir.path(), "$TAVIK e -si in /dev/stdout 2>err | cat >/dev/null; cat err");
  EXPECT_EQ(result.out, "Can't write file: /dev/stdout\n");
}

// Decoding to a pipe: the report counts what was written, in text mode too.
TEST(OutputFailure, TextRestoredToAPipeIsCountedInTheReport) {
  TempDir dir;
  const std::vector<uint8_t> text = textOf(3000);
  writeFile(dir / "in", text);
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "in", "in.tk"}).status, 0);
  ASSERT_NE(readFile(dir / "in.tk")[9] & 0x80, 0) << "the input should be coded as text";
  const testing::ProgramResult result =
      testing::shell(dir.path(), "$TAVIK d in.tk /dev/stdout 2>err | cat >out; echo $?; cat err");
  EXPECT_TRUE(result.out.starts_with("0\n")) << result.out;
  EXPECT_NE(result.out.find("Extracted : " + std::to_string(text.size()) + "\n"), std::string::npos);
  EXPECT_EQ(readFile(dir / "out"), text);
}

// Runs tavik with its address space limited to `limitKb`, through the shell's ulimit, with
// standard input closed and standard output captured.
[[maybe_unused]] testing::ProgramResult runWithMemoryLimit(const TempDir& dir, long limitKb,
                                          const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "/bin/sh", "-c", "ulimit -v " + std::to_string(limitKb) + "; exec \"$0\" \"$@\"", TAVIK_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::runCommand(dir.path(), std::move(argv));
}

// Runs under a 40 MB limit: the 10 MB model fits, the 50 MB one does not.
TEST(OutOfMemory, ModelThatDoesNotFitEndsTheRunWithAMessage) {
#ifdef TAVIK_UNDER_ASAN
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#else
  constexpr long kLimitKb = 40000;
  TempDir dir;
  writeFile(dir / "in", textOf(5000));
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "-M:50", "in", "big.tk"}).status, 0);

  const testing::ProgramResult encode = runWithMemoryLimit(dir, kLimitKb, {"e", "-si", "-M:50", "in", "out.tk"});
  EXPECT_EQ(encode.out, "Not enough memory for the model\n");
  EXPECT_EQ(encode.status, 1);

  const testing::ProgramResult decode = runWithMemoryLimit(dir, kLimitKb, {"d", "-si", "big.tk", "out"});
  EXPECT_EQ(decode.out, "Not enough memory for the model\n");
  EXPECT_EQ(decode.status, 1);

  // The same limit leaves room for the smallest model: the limit is what failed above.
  const testing::ProgramResult small = runWithMemoryLimit(dir, kLimitKb, {"e", "-si", "-M:10", "in", "small.tk"});
  EXPECT_EQ(small.out, "");
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(runTavik(dir.path(), {"d", "-si", "small.tk", "small"}).status, 0);
  EXPECT_EQ(readFile(dir / "small"), textOf(5000));
#endif
}

// Random bytes at order 7 fill every pool of the 10 MB model and keep it pruning; the program's
// peak resident memory in both directions stays within the nominal size plus 4 MB.
TEST(Memory, PeakResidentMemoryStaysWithinTheModelSize) {
#ifdef TAVIK_UNDER_ASAN
  GTEST_SKIP() << "the sanitizers keep shadow memory and quarantines of their own";
#else
  constexpr long kBudgetKb = (10'000'000 + 4'000'000) / 1024;
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
  };
  // Random bytes fill every pool with contexts of one symbol and keep the levels pruning; a
  // random byte after every zero byte, and text-like runs of few letters, give contexts of many
  // symbols whose blocks grow, move and are compacted.
  std::vector<uint8_t> random(1'200'000), manySymbols;
  for (uint8_t& b : random) b = next();
  for (int i = 0; i < 300'000; ++i) {
    manySymbols.push_back(0);
    manySymbols.push_back(next());
    manySymbols.push_back(static_cast<uint8_t>('a' + next() % 7));
    manySymbols.push_back(static_cast<uint8_t>('a' + next() % 5));
  }
  const struct {
    const char* order;
    const std::vector<uint8_t>& data;
  } cases[] = {{"-O7", random}, {"-O4", manySymbols}, {"-O6", manySymbols}};
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "in", c.data);
    const testing::ProgramResult encode = runTavik(dir.path(), {"e", "-si", c.order, "-M:10", "in", "in.tk"});
    ASSERT_EQ(encode.status, 0) << c.order;
    EXPECT_LE(encode.peakResidentKb, kBudgetKb) << c.order;
    const testing::ProgramResult decode = runTavik(dir.path(), {"d", "-si", "in.tk", "out"});
    ASSERT_EQ(decode.status, 0) << c.order;
    EXPECT_LE(decode.peakResidentKb, kBudgetKb) << c.order;
    EXPECT_EQ(readFile(dir / "out"), c.data) << c.order;
  }
#endif
}

}  // namespace
}  // namespace tavik
