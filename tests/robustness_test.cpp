// Damaged compressed files, decoded in-process: every cut and every single-bit flip of small
// files of each kind ends in a CRC verdict or a clean failure, never reads or writes beyond the
// data, and a stream that runs out before the stored length is reported as corrupt instead of
// being decoded on invented bytes. The fuzz targets' kept corpora are replayed here too.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "codec/single_stream.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/run.h"
#include "support/fuzz_checks.h"
#include "support/generate.h"
#include "support/memory_run.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::compressInMemory;
using testing::DecodeResult;
using testing::decompressInMemory;
using testing::Outcome;

// Small inputs of each kind, each compressed with options that keep its stages busy.
struct Sample {
  const char* name;
  Bytes input;
  Options options;
};

Bytes mixedBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::string words[] = {"alpha ", "beta ", "{x=1;}\n", "0x7f, "};
  Bytes b;
  while (b.size() < n) {
    if (rng() % 4 == 0) {
      b.push_back(static_cast<uint8_t>(rng()));
    } else {
      const std::string& w = words[rng() % 4];
      b.insert(b.end(), w.begin(), w.end());
    }
  }
  b.resize(n);
  return b;
}

Bytes runsAndRecords() {
  Bytes b(60, 'a');
  for (int i = 0; i < 30; ++i) b.push_back(static_cast<uint8_t>(10 + 3 * i));  // a delta run
  for (int i = 0; i < 60; ++i) {                                                 // 2-byte records
    b.push_back(static_cast<uint8_t>(i * 7));
    b.push_back(0x01);
  }
  b.insert(b.end(), 250, 0);
  return b;
}

Bytes callsOfAnExecutable() {
  std::mt19937 rng(3);
  Bytes b = {'M', 'Z', 0x90, 0x00};
  while (b.size() < 300) {
    if (rng() % 3 == 0) {
      b.push_back(0xE8);
      const uint32_t rel = rng() % 512;
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(rel >> (8 * k)));
    } else {
      b.push_back(static_cast<uint8_t>(0x50 + rng() % 16));
    }
  }
  b.push_back(0xE8);  // an operand cut by the end of the data
  return b;
}

Bytes prose(bool russian, int lineLength, size_t size, uint32_t seed) {
  testing::ProseOptions o;
  o.russian = russian;
  o.lineLength = lineLength;
  o.paragraphLength = 22;
  if (lineLength == 0) o.capitalEvery = 0;
  return testing::makeProse(size, o, seed);
}

Options smallModel() {
  Options o;
  o.order = 4;
  o.memoryMb = 10;
  return o;
}

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    Options plain = smallModel();
    plain.analysis = false;
    Options runs = smallModel();
    runs.rleThreshold = 3;
    runs.interleaved = StageMode::kForced;
    Options calls = smallModel();
    calls.e8 = StageMode::kForced;
    calls.order = 8;  // pseudo order 8
    return std::vector<Sample>{
        {"plain", mixedBytes(400, 1), plain},
        {"runs", runsAndRecords(), runs},
        {"e8", callsOfAnExecutable(), calls},
        {"english-reflow", prose(false, 64, 600, 4), smallModel()},
        {"russian", prose(true, 0, 800, 2), smallModel()},
    };
  }();
  return all;
}

bool isTextMode(const Bytes& file) { return file.size() > 9 && (file[9] & 0x80) != 0; }
bool hasReflow(const Bytes& file) { return isTextMode(file) && file.size() > 10 && (file[10] & 1); }

int32_t storedLength(const Bytes& file) {
  return static_cast<int32_t>(static_cast<uint32_t>(file[4] | file[5] << 8 | file[6] << 16) |
                              static_cast<uint32_t>(file[7]) << 24);
}

TEST(Robustness, SamplesCoverEveryKindAndRoundTrip) {
  for (const Sample& s : samples()) {
    const Bytes file = compressInMemory(s.input, s.options);
    const DecodeResult r = decompressInMemory(file);
    EXPECT_EQ(r.outcome, Outcome::kCrcOk) << s.name << ": " << statusText(r.status);
    EXPECT_TRUE(r.output == s.input) << s.name;
    EXPECT_EQ(isTextMode(file), std::string(s.name).find("english") == 0 ||
                                    std::string(s.name).find("russian") == 0)
        << s.name;
  }
  EXPECT_TRUE(hasReflow(compressInMemory(samples()[3].input, samples()[3].options)));
  EXPECT_FALSE(hasReflow(compressInMemory(samples()[4].input, samples()[4].options)));
}

// Every prefix of a compressed file, from nothing to the whole file. A prefix that ends inside
// the header or before the last symbols of the coded stream misses bytes the decoder needs, so
// it is corrupt. Only the bytes read by the last normalisation (at most four) can go without
// harm: the decoder reads every symbol the encoder coded, in a reflowed text also the header
// of the final empty block.
TEST(Robustness, EveryTruncationEndsCleanly) {
  for (const Sample& s : samples()) {
    const Bytes file = compressInMemory(s.input, s.options);
    const size_t needed = file.size() - 4;
    for (size_t cut = 0; cut < file.size(); ++cut) {
      const Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
      const DecodeResult r = decompressInMemory(part);
      if (r.outcome == Outcome::kFailure) {
        EXPECT_EQ(r.status, Status::kCorrupt) << s.name << " cut at " << cut;
        // Every symbol decoded before the failure had all its bytes: what was restored is a
        // prefix of the input.
        ASSERT_LE(r.output.size(), s.input.size()) << s.name << " cut at " << cut;
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), s.input.begin()))
            << s.name << " cut at " << cut;
        continue;
      }
      EXPECT_GE(cut, needed) << s.name << " cut at " << cut << " decoded to the end";
      EXPECT_EQ(r.outcome, Outcome::kCrcOk) << s.name << " cut at " << cut;
      EXPECT_TRUE(r.output == s.input) << s.name << " cut at " << cut;
    }
  }
}

// Each stream ends where the encoder's last byte is: decoding one stops there, without a byte
// read beyond it, whatever follows (the next file of a concatenation). In a reflowed text that
// takes the final empty block's header, which the encoder codes after the data.
TEST(Robustness, DecodingStopsAtTheStreamsLastByte) {
  for (const Sample& s : samples()) {
    const Bytes file = compressInMemory(s.input, s.options);
    Bytes longer = file;
    longer.insert(longer.end(), {0x00, 0xFF, 0x12});
    InputStream in(longer);
    OutputStream out;
    Workspace workspace;
    const RunFigures figures = decodeStream({in, out, workspace});
    out.close();
    EXPECT_TRUE(figures.crcOk) << s.name;
    EXPECT_TRUE(out.bytes() == s.input) << s.name;
    EXPECT_EQ(in.position(), static_cast<int64_t>(file.size())) << s.name;
    EXPECT_EQ(in.readsPastEnd(), 0u) << s.name;
    // Bytes after the stream that begin no file are damage, found after the stream is written.
    const DecodeResult r = decompressInMemory(longer);
    EXPECT_EQ(r.status, Status::kCorrupt) << s.name;
    EXPECT_TRUE(r.output == s.input) << s.name;
  }
}

// A stored length larger than what the stream holds: the decoder runs out of coded bytes and
// stops there, instead of decoding up to the stored length on bytes that are not in the file.
TEST(Robustness, StreamShorterThanTheStoredLengthIsCorrupt) {
  for (const Sample& s : samples()) {
    for (uint32_t stored : {static_cast<uint32_t>(s.input.size()) * 2 + 1000, 0x7FFFFFFFu}) {
      Bytes file = compressInMemory(s.input, s.options);
      const int32_t original = storedLength(file);
      for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(stored >> (8 * i));
      const DecodeResult r = decompressInMemory(file);
      EXPECT_EQ(r.outcome, Outcome::kFailure) << s.name << " length " << stored;
      EXPECT_EQ(r.status, Status::kCorrupt) << s.name << " length " << stored;
      // It stopped near the end of the real data (a few bytes of the last symbols, a run, or
      // the text decoder's pending expansions), far below the stored length.
      EXPECT_LT(r.output.size(), 4 * static_cast<size_t>(original) + 1024)
          << s.name << " length " << stored;
    }
  }
}

// A compression that never reaches its finish leaves the header's placeholder in place of the
// coded length: what it wrote (here: up to a header patch that its output refuses) decodes as
// corrupt data and restores nothing, whatever the stream after the header holds.
TEST(Robustness, UnfinishedCompressionIsCorrupt) {
  for (const Sample& s : samples()) {
    Bytes written;
    OutputStream output(
        [](void* user, const void* data, size_t size) {
          auto* bytes = static_cast<const uint8_t*>(data);
          static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), bytes, bytes + size);
          return 0;
        },
        &written);
    InputStream input(s.input);
    Workspace workspace;
    try {
      compress(RunContext{input, output, workspace}, s.options);
      ADD_FAILURE() << s.name << ": an output that cannot seek back cannot finish";
    } catch (const Error& error) {
      EXPECT_EQ(error.status(), Status::kWriteFailed) << s.name;
    }
    // The finished file differs in the CRC and the length alone.
    Bytes finished = compressInMemory(s.input, s.options);
    ASSERT_EQ(written.size(), finished.size()) << s.name;
    std::copy(written.begin() + 2, written.begin() + 8, finished.begin() + 2);
    ASSERT_TRUE(written == finished) << s.name;
    for (size_t cut : {size_t{10}, written.size() / 2, written.size()}) {
      const DecodeResult r = decompressInMemory(std::span(written).first(cut));
      EXPECT_EQ(r.outcome, Outcome::kFailure) << s.name << " cut at " << cut;
      EXPECT_EQ(r.status, Status::kCorrupt) << s.name << " cut at " << cut;
      EXPECT_TRUE(r.output.empty()) << s.name << " cut at " << cut;
    }
  }
}

// Each single-bit flip of a small file: a CRC verdict, a corrupt stream or a refused header;
// never more output than the stored length allows.
TEST(Robustness, EverySingleBitFlipEndsCleanly) {
  for (const Sample* s : {&samples()[1], &samples()[3]}) {
    const Bytes file = compressInMemory(s->input, s->options);
    for (size_t at = 0; at < file.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes damaged = file;
        damaged[at] ^= static_cast<uint8_t>(1 << bit);
        const DecodeResult r = decompressInMemory(damaged);
        const std::string where = std::string(s->name) + " byte " + std::to_string(at) +
                                  " bit " + std::to_string(bit);
        if (r.outcome == Outcome::kFailure) {
          EXPECT_TRUE(testing::isCleanFailure(r.status)) << where << ": " << statusText(r.status);
        }
        const int64_t stored = std::max<int32_t>(storedLength(damaged), 1);
        EXPECT_LE(static_cast<int64_t>(r.output.size()), 8 * (stored + 256)) << where;
        // The signature is not checked; flips there restore the file.
        if (at < 2) {
          EXPECT_TRUE(r.outcome == Outcome::kCrcOk && r.output == s->input) << where;
        }
      }
    }
  }
}

// The fuzz targets' kept corpora (fuzz/corpus/TARGET: what the campaigns reached, and every
// input that once found a fault, named regression-*), through the same checks as under the
// fuzzer.
std::vector<std::pair<std::string, Bytes>> corpus(const char* target) {
  const std::filesystem::path root = std::filesystem::path(TAVIK_FIXTURES).parent_path().parent_path();
  const std::filesystem::path dir = root / "fuzz" / "corpus" / target;
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(entry.path().filename().string(),
                       Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  return files;
}

class FuzzCorpus : public ::testing::TestWithParam<testing::FuzzTarget> {};

TEST_P(FuzzCorpus, PassesTheTargetsCheck) {
  const testing::FuzzTarget& target = GetParam();
  const auto files = corpus(target.name);
  EXPECT_FALSE(files.empty());
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    target.check(bytes.data(), bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Kept, FuzzCorpus, ::testing::ValuesIn(testing::fuzzTargets().begin(),
                                                                testing::fuzzTargets().end()),
                         [](const ::testing::TestParamInfo<testing::FuzzTarget>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavik
