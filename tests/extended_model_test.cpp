// The extended model: its parameters, its container, its round trips and its pinned bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "codec/setup.h"
#include "common/byte_stream.h"
#include "common/crc32.h"
#include "container/limits.h"
#include "container/run.h"
#include "format/container.h"
#include "model/model.h"
#include "model/model_params.h"
#include "support/generate.h"

namespace tavik {
namespace {

using testing::Bytes;

Options extended(int order, int memoryMb) {
  Options o;
  o.order = order;
  o.memoryMb = memoryMb;
  return o;
}

// Prose with a 6000-byte passage that comes back verbatim four times, and binary noise between.
Bytes repeatsInput() {
  testing::ProseOptions prose;
  const Bytes passage = testing::makeProse(6000, prose, 7);
  Bytes input = testing::makeProse(20000, prose, 3);
  for (uint32_t i = 0; i < 4; ++i) {
    input.insert(input.end(), passage.begin(), passage.end());
    const Bytes noise = testing::randomBytes(500, i + 1);
    input.insert(input.end(), noise.begin(), noise.end());
  }
  return input;
}

Bytes compressedWith(const Bytes& input, const Options& options, BlockOptions blocks) {
  Bytes output;
  Workspace workspace;
  InputStream in(input);
  OutputStream out(output);
  compressAny({in, out, workspace}, options, blocks, true);
  return output;
}

Bytes restoredFrom(const Bytes& file, int threads, uint64_t limit = 0) {
  Bytes output;
  Workspace workspace;
  InputStream in(file);
  OutputStream out(output);
  decompressAny({in, out, workspace}, threads, limit);
  return output;
}

uint32_t crc32Of(const Bytes& bytes) {
  Crc32 crc;
  crc.update(bytes);
  return crc.value();
}

TEST(ExtendedModel, ParamsChainTheLevelsAndFitTheMemory) {
  struct Case {
    int order, memoryMb;
    bool text;
  };
  for (const Case c :
       {Case{4, 10, false}, Case{4, 60, true}, Case{8, 200, false}, Case{16, 60, true},
        Case{16, 1000, false}, Case{24, 300, false}, Case{64, 4096, false}, Case{64, 10, true}}) {
    const ModelParams p = selectExtendedParams(c.order, c.memoryMb, c.text);
    const std::string name = std::to_string(c.order) + "/" + std::to_string(c.memoryMb);
    // Down from the order, each stored level names the next lower one, to 0 below level 1.
    int level = c.order, count = p.levelCount[c.order];
    EXPECT_GT(count, 1) << name;
    while (level != 0) {
      EXPECT_EQ(p.levelCount[level], count) << name << " level " << level;
      EXPECT_GT(p.contextCapacity[level], 0u) << name << " level " << level;
      EXPECT_LE(p.contextCapacity[level], ContextIndex::kMaxWideContexts) << name;
      level = p.nextLowerLevel[level];
      --count;
    }
    EXPECT_EQ(count, 0) << name;
    EXPECT_LE(count, EscapeEstimator::kExtendedRanks);
    EXPECT_LE(poolBytes(p, c.order) + MatchModel::bytesFor(p.matchBufferBits, p.matchTableBits) +
                  EscapeEstimator::tableBytes(),
              uint64_t(c.memoryMb) * 1'000'000)
        << name;
  }
}

// What a model allocates is what the decoding memory rule counts for it.
TEST(ExtendedModel, AllocatesWithinTheDecodingRule) {
  for (const int memoryMb : {10, 60, 300}) {
    ModelConfig config;
    config.params = selectExtendedParams(16, memoryMb, false);
    config.order = 16;
    config.extended = true;
    ByteHistory history;
    const Model model(config, history);
    EXPECT_LE(model.allocatedBytes(), modelBytes(memoryMb)) << memoryMb;
  }
}

TEST(ExtendedModel, ContainerNamesTheModelAndRoundTrips) {
  const Bytes input = repeatsInput();
  const Bytes prose = testing::makeProse(60000, {}, 11);
  struct Case {
    const char* name;
    Options options;
    const Bytes* input;
    uint32_t blockSize;
    int threads;
  };
  const Case cases[] = {
      {"order 16", extended(16, 60), &input, kExtendedBlockSize, 1},
      {"order 5 beyond 50 MB", extended(5, 51), &input, kExtendedBlockSize, 1},
      {"order 64 in 10 MB", extended(64, 10), &input, kExtendedBlockSize, 1},
      {"text mode", extended(12, 30), &prose, kExtendedBlockSize, 1},
      {"small blocks on two threads", extended(16, 20), &input, 8192, 2},
  };
  for (const Case& c : cases) {
    BlockOptions blocks;
    blocks.blockSize = c.blockSize;
    blocks.threads = c.threads;
    const Bytes file = compressedWith(*c.input, c.options, blocks);
    FileInfo info;
    ASSERT_EQ(readFileInfo(file, info), Status::kOk) << c.name;
    EXPECT_TRUE(info.container) << c.name;
    ASSERT_TRUE(info.settings) << c.name;
    EXPECT_EQ(info.settings->orderNumber(), c.options.order) << c.name;
    EXPECT_EQ(info.settings->memoryMb(), c.options.memoryMb) << c.name;
    EXPECT_EQ(file[5], kContainerExtendedModel) << c.name;
    EXPECT_EQ(restoredFrom(file, c.threads), *c.input) << c.name;
  }
}

// The push decoder reads the header's model fields however the bytes come (here 5 at a time, so
// that the header's two parts arrive in separate pushes).
TEST(ExtendedModel, PushDecoderReadsTheModelFields) {
  const Bytes input = repeatsInput();
  const Bytes file = compressedWith(input, extended(16, 20), {});
  PushDecoder decoder(1, 0, nullptr);
  Bytes restored;
  std::vector<uint8_t> buffer(1000);
  size_t at = 0;
  for (bool end = false;;) {
    const size_t piece = std::min<size_t>(5, file.size() - at);
    end = at + piece == file.size();
    std::span<const uint8_t> in(file.data() + at, piece);
    Status status;
    do {
      std::span<uint8_t> out(buffer);
      status = decoder.push(in, out, end);
      restored.insert(restored.end(), buffer.begin(),
                      buffer.begin() + static_cast<ptrdiff_t>(buffer.size() - out.size()));
    } while (status == Status::kPending);
    at += piece - in.size();
    if (end && in.empty()) break;
  }
  EXPECT_EQ(restored, input);
}

// Decoding plans with the model the container names: a limit below it refuses the file.
TEST(ExtendedModel, MemoryLimitCountsTheNamedModel) {
  const Bytes input = repeatsInput();
  const Bytes file = compressedWith(input, extended(16, 300), {});
  EXPECT_EQ(restoredFrom(file, 1, uint64_t{400} << 20), input);
  try {
    restoredFrom(file, 1, uint64_t{200} << 20);
    ADD_FAILURE() << "decoded beyond the limit";
  } catch (const Error& error) {
    EXPECT_EQ(error.status(), Status::kMemoryLimit);
  }
}

// The repeat predictor earns its keep on verbatim repeats: the passage's returns cost little.
TEST(ExtendedModel, RepeatsCostLittle) {
  const Bytes input = repeatsInput();
  const Bytes once(input.begin(), input.begin() + 26000);
  const Bytes all = compressedWith(input, extended(16, 60), {});
  const Bytes first = compressedWith(once, extended(16, 60), {});
  // Four returns of 6000 bytes and 2000 bytes of noise on top.
  EXPECT_LT(all.size(), first.size() + 2000 + 4 * 150);
}

// The coded bytes of the rules as they stand; a change of any rule of the extended model
// changes them (and must be deliberate: files written before would no longer decode).
TEST(ExtendedModel, PinnedBytes) {
  const Bytes input = repeatsInput();
  const Bytes prose = testing::makeProse(60000, {}, 11);
  struct Case {
    Options options;
    const Bytes* input;
    size_t size;
    uint32_t crc;
  };
  const Case cases[] = {
      {extended(16, 60), &input, 7631, 1831734484u},
      {extended(12, 30), &prose, 11332, 1192165679u},
      {extended(64, 10), &input, 7632, 1996728657u},
  };
  for (const Case& c : cases) {
    const Bytes file = compressedWith(*c.input, c.options, {});
    EXPECT_EQ(file.size(), c.size) << c.options.order;
    EXPECT_EQ(crc32Of(file), c.crc) << c.options.order;
  }
}

// tests/fixtures/extended-v0.tk was written with the extended model's first rules (variant 0 in
// the header: no secondary escape estimate, no bound on the escape), order 16 and 60 MB, from
// 33,622 bytes of numbers and repeated lines: it still restores, with both of its checks.
TEST(ExtendedModel, FilesOfTheFirstRulesStillRestore) {
  std::ifstream stream(std::filesystem::path(TAVIK_FIXTURES) / "extended-v0.tk", std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 20u);
  ASSERT_EQ(file[0x13], 0) << "the fixture's variant";
  for (const int threads : {1, 2}) {
    Bytes output;
    Workspace workspace;
    InputStream in(file);
    OutputStream out(output);
    const RunFigures figures = decompressAny({in, out, workspace}, threads, 0);
    EXPECT_TRUE(figures.crcOk);
    EXPECT_EQ(output.size(), 33622u);
    EXPECT_EQ(crc32Of(output), 298444476u);
  }
}

// An archive of x86 programs (its first bytes are an archive's, not a program's): the extended
// model turns the call transform on as if forced; the format's model, as before, leaves it off.
// Three x86 programs (ELF headers, then calls to a few routines), appended to `input`.
void appendPrograms(Bytes& input) {
  for (uint32_t member = 0; member < 3; ++member) {
    const uint8_t header[20] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0,  0,
                                0,    0,   0,   0,   0, 0, 2, 0, 62, 0};
    input.insert(input.end(), header, header + sizeof header);
    // Calls to a few routines from everywhere: the same targets, other displacements.
    const size_t start = input.size();
    for (uint32_t i = 0; i < 3000; ++i) {
      const uint32_t target = 0x1000 * (i % 7);
      const uint32_t displacement = target - static_cast<uint32_t>(input.size() - start + 5);
      const uint8_t call[6] = {0xE8,
                               static_cast<uint8_t>(displacement),
                               static_cast<uint8_t>(displacement >> 8),
                               static_cast<uint8_t>(displacement >> 16),
                               static_cast<uint8_t>(displacement >> 24),
                               0x90};
      input.insert(input.end(), call, call + 6);
    }
  }
}

TEST(ExtendedModel, ArchivesOfProgramsGetTheCallTransform) {
  Bytes input = testing::randomBytes(512, 9);
  appendPrograms(input);
  const auto with = [&input](Options o, StageMode e8) {
    o.e8 = e8;
    return compressedWith(input, o, {});
  };
  const Bytes smart = with(extended(16, 60), StageMode::kSmart);
  EXPECT_EQ(smart, with(extended(16, 60), StageMode::kForced));
  EXPECT_LT(smart.size(), with(extended(16, 60), StageMode::kDisabled).size());
  EXPECT_EQ(restoredFrom(smart, 1), input);
  EXPECT_EQ(with(Options{}, StageMode::kSmart), with(Options{}, StageMode::kDisabled));
}

// A text with programs after it (a mix): the extended model codes it with the call transform
// and without the text mode, which would turn the transform off; the format's model, as before,
// in the text mode and without the transform.
TEST(ExtendedModel, MixOfTextAndProgramsGetsTheCallTransform) {
  Bytes input = testing::makeProse(400000, {}, 5);
  appendPrograms(input);
  InputStream in(input);
  const StreamSettings mix = analyzeInput(in, extended(16, 60), nullptr);
  EXPECT_TRUE(mix.e8);
  EXPECT_FALSE(mix.textMode);
  const StreamSettings format = analyzeInput(in, Options{}, nullptr);
  EXPECT_FALSE(format.e8);
  EXPECT_TRUE(format.textMode);
  EXPECT_EQ(restoredFrom(compressedWith(input, extended(16, 60), {}), 1), input);
}

}  // namespace
}  // namespace tavik
