// Concatenations of compressed files: single streams and block containers of both versions, in
// any mix, restore as the concatenation of their contents, each file checked, through the
// library's C++ interface and every front door. What follows a complete file must begin
// another one; a failed check ends the run there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api_support.h"
#include "blocks_support.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/run.h"
#include "format/container.h"
#include "run_program.h"
#include "support/generate.h"
#include "support/memory_run.h"
#include "tavik.h"

namespace tavik {
namespace {

using testing::append;
using testing::Bytes;
using testing::compressInMemory;
using testing::restored;
using testing::RestoreRun;

Bytes joined(std::initializer_list<const Bytes*> parts) {
  Bytes all;
  for (const Bytes* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

// A compressed file and what it restores to.
struct Part {
  const char* name;
  Bytes file;
  Bytes content;
};

Part stream(const char* name, Bytes content, const Options& options = {}) {
  return {name, compressInMemory(content, options), std::move(content)};
}

Part container(const char* name, Bytes content, uint32_t blockSize, bool utf8Letters = false,
               bool fromPipe = false) {
  BlockOptions blocks;
  blocks.blockSize = blockSize;
  blocks.utf8Letters = utf8Letters;
  return {name, testing::compressedInBlocks(content, blocks, fromPipe).output, std::move(content)};
}

// Every kind of file: streams in and out of the text mode (line reflow included) and of
// length 0, containers of both versions, with and without letters, and empty.
const std::vector<Part>& parts() {
  static const std::vector<Part> all = [] {
    Options small;
    small.memoryMb = 10;
    small.order = 4;
    std::vector<Part> p;
    p.push_back(stream("reflowed text", testing::makeProse(40000, {})));
    p.push_back(container("container", testing::makeProse(150000, {.lineLength = 0}), 1 << 16));
    p.push_back(stream("empty stream", {}));
    p.push_back({"version 1 container", testing::version1Container(), testing::version1Content()});
    p.push_back(stream("noise", testing::randomBytes(30000, 5), small));
    p.push_back(container("empty container", {}, 1 << 16));
    p.push_back(container("letters", testing::bytesOf(testing::utf8Of(U"Ἐν ἀρχῇ ἦν ὁ λόγος.\n")),
                          4096, true));
    p.push_back(
        container("container from a pipe", testing::randomBytes(70000, 6), 1 << 15, false, true));
    return p;
  }();
  return all;
}

struct Concatenation {
  Bytes file;
  Bytes content;
};

Concatenation concatenation(const std::vector<size_t>& which) {
  Concatenation c;
  for (size_t i : which) {
    const Part& p = parts()[i];
    c.file.insert(c.file.end(), p.file.begin(), p.file.end());
    c.content.insert(c.content.end(), p.content.begin(), p.content.end());
  }
  return c;
}

// Each kept compressed file with a second copy behind it: every stream stops at its last byte
// (in a reflowed text after the final block header), and the copy restores as the first.
TEST(Concatenations, EveryKeptFileTwiceRestoresTwice) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TAVIK_FIXTURES)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".tk") continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes file = testing::readFile(entry.path());
    const RestoreRun once = restored(file, 1);
    ASSERT_EQ(once.status, Status::kOk);
    ASSERT_TRUE(once.figures.crcOk);
    const RestoreRun twice = restored(joined({&file, &file}), 2);
    EXPECT_EQ(twice.status, Status::kOk);
    EXPECT_TRUE(twice.figures.crcOk);
    EXPECT_TRUE(twice.output == joined({&once.output, &once.output}));
    EXPECT_EQ(twice.figures.inputLength, static_cast<int64_t>(2 * file.size()));
    EXPECT_EQ(twice.figures.outputLength, static_cast<int64_t>(2 * once.output.size()));
  }
  EXPECT_GE(files, 15);
}

TEST(Concatenations, AnyMixRestoresAsTheConcatenationOfTheContents) {
  std::vector<size_t> forward(parts().size());
  for (size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  std::vector<size_t> backward(forward.rbegin(), forward.rend());
  const std::vector<std::vector<size_t>> mixes = {forward,   backward,  {1, 1},
                                                  {2, 2, 2}, {5, 0, 5}, {3, 6, 0, 7, 4}};
  for (const std::vector<size_t>& mix : mixes) {
    const Concatenation c = concatenation(mix);
    for (int threads : {1, 3}) {
      for (bool fromPipe : {false, true}) {
        SCOPED_TRACE(::testing::PrintToString(mix) + " threads " + std::to_string(threads) +
                     (fromPipe ? " from a pipe" : ""));
        const RestoreRun r = restored(c.file, threads, fromPipe);
        EXPECT_EQ(r.status, Status::kOk);
        EXPECT_TRUE(r.figures.crcOk);
        EXPECT_TRUE(r.output == c.content);
        EXPECT_EQ(r.figures.inputLength, static_cast<int64_t>(c.file.size()));
        EXPECT_EQ(r.figures.outputLength, static_cast<int64_t>(c.content.size()));
      }
    }
  }
}

TEST(Concatenations, EveryFrontDoorReadsThem) {
  const Concatenation c = concatenation({0, 1, 2, 4, 6});
  Bytes out;
  EXPECT_EQ(tavik_decompress(c.file.data(), c.file.size(), append, &out), TAVIK_OK);
  EXPECT_TRUE(out == c.content);
  tavik_context* context = tavik_context_new();
  for (int run = 0; run < 2; ++run) {
    out.clear();
    EXPECT_EQ(
        tavik_context_decompress(context, c.file.data(), c.file.size(), nullptr, append, &out),
        TAVIK_OK);
    EXPECT_TRUE(out == c.content);
  }
  tavik_context_free(context);
  testing::PipeSource source{c.file, 777};
  out.clear();
  EXPECT_EQ(tavik_stream_decompress(testing::PipeSource::read, &source, testing::threadsOption(2),
                                    append, &out),
            TAVIK_OK);
  EXPECT_TRUE(out == c.content);
}

// The first file is read as a lone file always was: its first two bytes are not looked at.
// Every file after it must begin with a signature, and bytes too few for a header are damage.
TEST(Concatenations, WhatFollowsAFileMustBeginAnother) {
  const Part& first = parts()[0];
  Bytes withoutSignature = parts()[4].file;
  withoutSignature[0] = 'x';
  withoutSignature[1] = 'y';
  const Bytes containerStart(parts()[1].file.begin(), parts()[1].file.begin() + 10);
  struct Tail {
    const char* name;
    Bytes bytes;
  };
  const Tail tails[] = {
      {"zero bytes", Bytes(4096, 0)},
      {"another byte", {0x42}},
      {"a t alone", {'t'}},
      {"a stream header cut short", {'t', 'K', 0, 0, 0, 0, 0, 0, 0}},
      {"a container signature cut short", {0x89, 'T', 'K'}},
      {"a container header cut short", containerStart},
      {"a stream without its signature", withoutSignature},
  };
  for (const Tail& tail : tails) {
    SCOPED_TRACE(tail.name);
    const RestoreRun r = restored(joined({&first.file, &tail.bytes}), 1);
    EXPECT_EQ(r.status, Status::kCorrupt);
    EXPECT_TRUE(r.output == first.content);
  }
  // The same stream first restores, and so does what follows it.
  const Bytes both = joined({&withoutSignature, &first.file});
  const RestoreRun r = restored(both, 1);
  EXPECT_EQ(r.status, Status::kOk);
  EXPECT_TRUE(r.output == joined({&parts()[4].content, &first.content}));
  // Ten zero bytes are a stream of nothing; more zeros after them are not.
  EXPECT_EQ(restored(Bytes(10, 0), 1).status, Status::kOk);
  const RestoreRun zeros = restored(Bytes(4096, 0), 1);
  EXPECT_EQ(zeros.status, Status::kCorrupt);
  EXPECT_TRUE(zeros.output.empty());
}

// A source that never ends, of zero bytes after a signature (a stream of nothing, then bytes
// that begin no file), or of zero bytes alone (no file at all): the run ends all the same.
TEST(Concatenations, EndlessZerosEnd) {
  const auto zeros = [](void* user, void* buffer, size_t size) {
    std::fill_n(static_cast<uint8_t*>(buffer), size, 0);
    bool& signatureDue = *static_cast<bool*>(user);
    if (signatureDue && size >= 2) {
      std::memcpy(buffer, "tK", 2);
      signatureDue = false;
    }
    return static_cast<ptrdiff_t>(size);
  };
  for (const bool signature : {true, false}) {
    bool first = signature;
    Bytes out;
    EXPECT_EQ(tavik_stream_decompress(zeros, &first, nullptr, append, &out),
              signature ? TAVIK_CORRUPT : TAVIK_NOT_COMPRESSED);
    EXPECT_TRUE(out.empty());
  }
}

// A file that fails its check ends the run: a stream's bytes are written as they always were,
// a container's failed block is not, and nothing of the files after it is.
TEST(Concatenations, AFailedCheckEndsTheRunThere) {
  const Part& before = parts()[4];
  const Part& after = parts()[2];
  Bytes badCrc = parts()[0].file;
  badCrc[2] ^= 0x01;
  Bytes badBlock = parts()[1].file;
  badBlock[kContainerHeaderSize + kMemberPrefixSize + 3] ^= 0x01;  // block 0's stored CRC-16
  struct Case {
    const char* name;
    const Bytes* middle;
    Bytes written;
  };
  const Case cases[] = {
      {"a stream's CRC-16", &badCrc, joined({&before.content, &parts()[0].content})},
      {"a container's first block", &badBlock, before.content},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads));
      const RestoreRun r = restored(joined({&before.file, c.middle, &after.file}), threads);
      EXPECT_EQ(r.status, Status::kOk);
      EXPECT_FALSE(r.figures.crcOk);
      EXPECT_TRUE(r.output == c.written);
      // From a pipe the input counts as far as it was read: a stream's to its last byte, not
      // the bytes read ahead of its decoder.
      if (c.middle == &badCrc) {
        EXPECT_EQ(r.figures.inputLength, static_cast<int64_t>(before.file.size() + badCrc.size()));
      }
    }
  }
}

// One model line, the first file's; the clock stops once; percentages within each file, never
// beyond 100; the bytes done of containers without a total keep counting over the files.
TEST(Concatenations, TheEventsAreThoseOfOneRun) {
  {
    const Concatenation c = concatenation({4, 0, 1, 0});
    testing::RecordingEvents events;
    restored(c.file, 2, true, &events);
    EXPECT_EQ(events.models, std::vector<int>{10});
    EXPECT_EQ(events.done, 1);
    ASSERT_FALSE(events.percents.empty());
    int restarts = 0;
    for (size_t i = 0; i < events.percents.size(); ++i) {
      EXPECT_GE(events.percents[i], 0.0);
      EXPECT_LE(events.percents[i], 100.0);
      if (i > 0 && events.percents[i] < events.percents[i - 1]) ++restarts;
    }
    EXPECT_LE(restarts, 3);
  }
  const Part& piped = parts()[7];
  const Bytes twice = joined({&piped.file, &piped.file});
  testing::RecordingEvents events;
  restored(twice, 2, true, &events);
  EXPECT_EQ(events.models, std::vector<int>{20});
  ASSERT_GE(events.byteCounts.size(), 2u);
  EXPECT_TRUE(std::is_sorted(events.byteCounts.begin(), events.byteCounts.end()));
  EXPECT_GT(events.byteCounts.back(), static_cast<int64_t>(piped.content.size()));
}

}  // namespace
}  // namespace tavik
