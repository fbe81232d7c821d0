// The C front door, tavik.h: bad options and damaged files come back as statuses, a write
// failure stops the run, a reused context gives the bytes of a fresh run, and contexts in two
// threads run at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "api_support.h"
#include "container/run.h"
#include "pipeline_support.h"
#include "run_program.h"
#include "tavik.h"
#include "text_support.h"

namespace tavik {
namespace {

// Stores an int in an enum field as a C caller may (C++ may not form such an enum value).
void storeInt(tavik_mode& field, int value) { std::memcpy(&field, &value, sizeof value); }

using testing::append;
using testing::Bytes;
using testing::defaults;

Bytes readFixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TAVIK_FIXTURES) / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
  tavik_status status;
  Bytes bytes;
};

Outcome compressed(const Bytes& input, const tavik_options* options,
                   tavik_context* context = nullptr) {
  Outcome o{};
  o.status = context ? tavik_context_compress(context, input.data(), input.size(), options, append,
                                              &o.bytes)
                     : tavik_compress(input.data(), input.size(), options, append, &o.bytes);
  return o;
}

Outcome decompressed(const Bytes& file, tavik_context* context = nullptr) {
  Outcome o{};
  o.status = context ? tavik_context_decompress(context, file.data(), file.size(), nullptr, append,
                                                &o.bytes)
                     : tavik_decompress(file.data(), file.size(), append, &o.bytes);
  return o;
}

// Inputs of each kind: text (English, Russian), records, an executable, nothing at all.
std::vector<Bytes> inputs() {
  testing::Rng rng(5);
  Bytes records;
  for (int i = 0; i < 3000; ++i) {
    records.push_back(static_cast<uint8_t>(i * 3 + rng.below(4)));
    records.push_back(0x12);
  }
  Bytes executable = {'M', 'Z', 0x90, 0};
  for (int i = 0; i < 2000; ++i) {
    executable.push_back(i % 9 == 0 ? 0xE8 : static_cast<uint8_t>(rng.below(256)));
  }
  return {testing::makeProse(20000, {}),
          testing::makeProse(9000, {.russian = true, .lineLength = 0}),
          records,
          executable,
          {}};
}

TEST(FrontDoor, BadOptionsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    void (*change)(tavik_options&);
  };
  const Case cases[] = {
      {"order 3", [](tavik_options& o) { o.order = 3; }},
      {"order 65", [](tavik_options& o) { o.order = 65; }},
      {"memory 5", [](tavik_options& o) { o.memory_mb = 5; }},
      {"memory 12", [](tavik_options& o) { o.memory_mb = 12; }},
      {"memory 4097", [](tavik_options& o) { o.memory_mb = 4097; }},
      {"text variant 2", [](tavik_options& o) { o.text_variant = 2; }},
      {"analysis 2", [](tavik_options& o) { o.analysis = 2; }},
      {"rle threshold 5", [](tavik_options& o) { o.rle_threshold = 5; }},
      {"interleaved 3", [](tavik_options& o) { storeInt(o.interleaved, 3); }},
      {"e8 -1", [](tavik_options& o) { storeInt(o.e8, -1); }},
      {"container 2", [](tavik_options& o) { o.container = 2; }},
      {"threads 65", [](tavik_options& o) { o.threads = 65; }},
      {"block 0 MB", [](tavik_options& o) { o.block_mb = 0; }},
      {"size 0", [](tavik_options& o) { o.size = 0; }},
      {"size of a later version", [](tavik_options& o) { o.size = sizeof o + 8; }},
      {"size within a field",
       [](tavik_options& o) { o.size = offsetof(tavik_options, memory_mb) + 2; }},
  };
  const Bytes input = {'a', 'b', 'c'};
  for (const Case& c : cases) {
    tavik_options o = defaults();
    c.change(o);
    const Outcome out = compressed(input, &o);
    EXPECT_EQ(out.status, TAVIK_BAD_OPTIONS) << c.name;
    EXPECT_TRUE(out.bytes.empty()) << c.name;
  }
  // No callback, or no bytes behind a length; no context.
  EXPECT_EQ(tavik_compress(input.data(), input.size(), nullptr, nullptr, nullptr),
            TAVIK_BAD_OPTIONS);
  EXPECT_EQ(tavik_decompress(input.data(), input.size(), nullptr, nullptr), TAVIK_BAD_OPTIONS);
  Bytes sink;
  EXPECT_EQ(tavik_compress(nullptr, 1, nullptr, append, &sink), TAVIK_BAD_OPTIONS);
  EXPECT_EQ(tavik_decompress(nullptr, 1, append, &sink), TAVIK_BAD_OPTIONS);
  EXPECT_EQ(tavik_context_compress(nullptr, input.data(), input.size(), nullptr, append, &sink),
            TAVIK_BAD_OPTIONS);
  EXPECT_TRUE(sink.empty());
  // NULL options are the defaults; an empty input is the header alone.
  EXPECT_EQ(compressed({}, nullptr).bytes, (Bytes{0x74, 0x4B, 0, 0, 0, 0, 0, 0, 0x42, 0x28}));
}

TEST(FrontDoor, InputsOfTwoGigabytesAreTooLargeForOneStream) {
  // The length is refused once the first bytes tell the kind of file, before the stream is
  // read, so a small buffer stands for a large one.
  const std::array<uint8_t, 64> start{'t', 'K'};
  Bytes sink;
  const size_t tooLarge = size_t{1} << 31;
  EXPECT_EQ(tavik_decompress(start.data(), tooLarge, append, &sink), TAVIK_TOO_LARGE);
  EXPECT_TRUE(sink.empty());
}

// One choice of the kind of file for the program and the library: one stream unless a
// container is asked for or needed.
TEST(FrontDoor, OnePolicyChoosesBetweenStreamAndContainer) {
  struct Case {
    const char* name;
    bool asked, letters;
    int64_t length;
    bool outputSeeks;
    bool container;
  };
  constexpr int64_t kUnknown = InputStream::kUnknownLength;
  const Case cases[] = {
      {"a file", false, false, 1000, true, false},
      {"an empty file", false, false, 0, true, false},
      {"the longest stream", false, false, kMaxInputLength, true, false},
      {"one byte more", false, false, kMaxInputLength + 1, true, true},
      {"an unknown length", false, false, kUnknown, true, true},
      {"-Tn or -Bn given", true, false, 1000, true, true},
      {"UTF-8 letters", false, true, 1000, true, true},
      {"an output that cannot go back", false, false, 1000, false, true},
  };
  for (const Case& c : cases) {
    BlockOptions blocks;
    blocks.containerAsked = c.asked;
    blocks.utf8Letters = c.letters;
    EXPECT_EQ(writesContainer(blocks, c.length, c.outputSeeks), c.container) << c.name;
  }
}

// tavik_compress with `container` writes what `tavik e -Tn -Bn FILE` writes (the total known).
TEST(FrontDoor, AskedForContainerIsTheProgramsBytes) {
  testing::TempDir dir;
  Bytes input = testing::makeProse(30000, {});
  input.resize((1 << 20) + 5000, 'z');
  testing::writeFile(dir / "in", input);
  ASSERT_EQ(testing::runTavik(dir.path(), {"e", "-T2", "-B1", "in", "out.tk"}).status, 0);
  tavik_options o = defaults();
  o.container = 1;
  o.threads = 2;
  o.block_mb = 1;
  const Outcome library = compressed(input, &o);
  ASSERT_EQ(library.status, TAVIK_OK);
  EXPECT_TRUE(library.bytes == testing::readFile(dir / "out.tk"));
}

// Compressed files that must not decode, each with the status it ends in and what it writes.
// Made from the fixtures records.tk and english.tk: cut, or with one field or byte changed
// (unfinished.tk: cut, with the length that the header holds until a compression's finish).
enum class Written {
  kPrefix,        // the start of the original, or nothing
  kWhole,         // every byte of the original (it fails the CRC)
  kWholeAndMore,  // the original, then a byte or two decoded from what is not there
  kOther,         // a changed byte in the stream: wrong bytes from somewhere on
};

struct BadFile {
  const char* name;
  tavik_status status;
  Written written;
};

class BadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, EndWithTheirStatus) {
  const BadFile& c = GetParam();
  const Bytes file = readFixture(std::string("bad/") + c.name + ".tk");
  const Outcome out = decompressed(file);
  EXPECT_EQ(out.status, c.status) << tavik_status_text(out.status);
  const bool text = file.size() > 9 && (file[9] & 0x80) != 0;
  const Bytes original = decompressed(readFixture(text ? "english.tk" : "records.tk")).bytes;
  const size_t common = std::min(out.bytes.size(), original.size());
  const bool startsLikeIt = std::equal(
      out.bytes.begin(), out.bytes.begin() + static_cast<long>(common), original.begin());
  switch (c.written) {
    case Written::kPrefix: EXPECT_TRUE(startsLikeIt && out.bytes.size() <= original.size()); break;
    case Written::kWhole: EXPECT_TRUE(out.bytes == original); break;
    case Written::kWholeAndMore:
      EXPECT_TRUE(startsLikeIt && out.bytes.size() > original.size() &&
                  out.bytes.size() < original.size() + 8);
      break;
    case Written::kOther: EXPECT_FALSE(startsLikeIt && out.bytes.size() == original.size()); break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kept, BadFiles,
    ::testing::Values(BadFile{"empty", TAVIK_CORRUPT, Written::kPrefix},
                      BadFile{"header-cut", TAVIK_CORRUPT, Written::kPrefix},
                      BadFile{"model-memory-9", TAVIK_UNKNOWN_MODEL, Written::kPrefix},
                      BadFile{"model-pseudo-order-3", TAVIK_UNKNOWN_MODEL, Written::kPrefix},
                      BadFile{"modes-both-run-bits", TAVIK_UNKNOWN_MODE, Written::kPrefix},
                      BadFile{"modes-both-interleaving-bits", TAVIK_UNKNOWN_MODE, Written::kPrefix},
                      BadFile{"stream-cut", TAVIK_CORRUPT, Written::kPrefix},
                      BadFile{"text-block-header-cut", TAVIK_CORRUPT, Written::kPrefix},
                      BadFile{"length-beyond-stream", TAVIK_CORRUPT, Written::kWholeAndMore},
                      BadFile{"wrong-crc", TAVIK_CRC_MISMATCH, Written::kWhole},
                      BadFile{"unfinished", TAVIK_CORRUPT, Written::kPrefix},
                      BadFile{"stream-byte-flipped", TAVIK_CORRUPT, Written::kOther}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// The callback's refusal ends the run with the first call it refuses.
TEST(FrontDoor, WriteFailureStopsTheRun) {
  struct Refuser {
    int calls = 0;
    static int write(void* user, const void*, size_t) {
      ++static_cast<Refuser*>(user)->calls;
      return 1;
    }
  };
  const Bytes input = testing::makeProse(300000, {});
  Refuser encoding;
  EXPECT_EQ(tavik_compress(input.data(), input.size(), nullptr, Refuser::write, &encoding),
            TAVIK_WRITE_FAILED);
  EXPECT_EQ(encoding.calls, 1);
  const Bytes file = compressed(input, nullptr).bytes;
  Refuser decoding;
  EXPECT_EQ(tavik_decompress(file.data(), file.size(), Refuser::write, &decoding),
            TAVIK_WRITE_FAILED);
  EXPECT_EQ(decoding.calls, 1);
}

TEST(FrontDoor, ProgressReportsTheShareOfTheInputCoded) {
  std::vector<double> seen;
  tavik_options o = defaults();
  o.analysis = 0;
  o.progress = [](void* user, double percent, uint64_t) {
    static_cast<std::vector<double>*>(user)->push_back(percent);
    return 0;
  };
  o.progress_user = &seen;
  testing::Rng rng(3);
  Bytes noise(40000);
  for (uint8_t& b : noise) b = rng.byte();
  ASSERT_EQ(compressed(noise, &o).status, TAVIK_OK);
  // After the first byte taken, and after bytes 16385 and 32769.
  EXPECT_EQ(seen,
            (std::vector<double>{100.0 / 40000, 16385 * 100.0 / 40000, 32769 * 100.0 / 40000}));
}

// One context through runs of every kind, in both directions and with changing options: each
// run gives the bytes of a fresh run.
TEST(FrontDoor, ReusedContextGivesTheBytesOfAFreshRun) {
  tavik_context* context = tavik_context_new();
  ASSERT_NE(context, nullptr);
  const std::vector<Bytes> all = inputs();
  tavik_options variants[3] = {defaults(), defaults(), defaults()};
  variants[1].order = 9;
  variants[1].memory_mb = 10;
  variants[1].text_variant = 1;
  variants[2].rle_threshold = 3;
  variants[2].interleaved = TAVIK_MODE_FORCED;
  variants[2].e8 = TAVIK_MODE_FORCED;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < all.size(); ++i) {
      const tavik_options& o = variants[(i + round) % 3];
      const Outcome fresh = compressed(all[i], &o);
      ASSERT_EQ(fresh.status, TAVIK_OK);
      const Outcome reused = compressed(all[i], &o, context);
      ASSERT_EQ(reused.status, TAVIK_OK);
      EXPECT_TRUE(reused.bytes == fresh.bytes) << "input " << i << " round " << round;
      const Outcome back = decompressed(fresh.bytes, context);
      EXPECT_EQ(back.status, TAVIK_OK);
      EXPECT_TRUE(back.bytes == all[i]) << "input " << i << " round " << round;
    }
  }
  // A failed run leaves the context fit for the next one.
  EXPECT_EQ(decompressed(readFixture("bad/stream-cut.tk"), context).status, TAVIK_CORRUPT);
  EXPECT_TRUE(compressed(all[2], nullptr, context).bytes == compressed(all[2], nullptr).bytes);
  tavik_context_free(context);
}

TEST(FrontDoor, ContextsInTwoThreadsRunAtOnce) {
  const std::vector<Bytes> all = inputs();
  std::vector<Bytes> expected;
  for (const Bytes& input : all) expected.push_back(compressed(input, nullptr).bytes);
  auto work = [&](size_t first, bool* ok) {
    tavik_context* context = tavik_context_new();
    *ok = context != nullptr;
    for (int k = 0; k < 6 && *ok; ++k) {
      const size_t i = (first + static_cast<size_t>(k)) % all.size();
      const Outcome c = compressed(all[i], nullptr, context);
      const Outcome d = decompressed(c.bytes, context);
      *ok = c.status == TAVIK_OK && c.bytes == expected[i] && d.status == TAVIK_OK &&
            d.bytes == all[i];
    }
    tavik_context_free(context);
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(work, 0, &ok1), t2(work, 2, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

}  // namespace
}  // namespace tavik
