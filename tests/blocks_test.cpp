// The block container: its reader on hand-built containers (one case per field and check), and
// whole runs through the library: blocks on any number of threads give the same bytes, each
// member is the single-stream file of its block, damage stops the output at the damaged block,
// and the streaming front door restores both kinds of file from a reader of unknown length.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api_support.h"
#include "blocks_support.h"
#include "common/byte_stream.h"
#include "common/crc32.h"
#include "common/error.h"
#include "container/run.h"
#include "format/container.h"
#include "format/header.h"
#include "support/generate.h"
#include "support/memory_run.h"
#include "tavik.h"

namespace tavik {
namespace {

using testing::append;
using testing::BlocksRun;
using testing::Bytes;
using testing::compressedInBlocks;
using testing::PipeSource;
using testing::RecordingEvents;
using testing::restored;
using testing::RestoreRun;

// ---- CRC-32 ---------------------------------------------------------------------------------

// A bit at a time, straight from the definition.
uint32_t crc32BitByBit(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32, EightBytesAStepAgreesWithTheDefinitionAtEveryLengthAndSplit) {
  testing::Rng rng(7);
  for (size_t length = 0; length < 70; ++length) {
    Bytes bytes(length);
    for (uint8_t& b : bytes) b = rng.byte();
    const size_t split = length == 0 ? 0 : rng.below(static_cast<uint32_t>(length));
    Crc32 crc;
    crc.update(std::span<const uint8_t>(bytes).first(split));
    crc.update(std::span<const uint8_t>(bytes).subspan(split));
    EXPECT_EQ(crc.value(), crc32BitByBit(bytes)) << length;
  }
}

// The CRC of a concatenation from the CRCs of its parts, for parts of every small length (the
// empty one too) and for long ones, whose lengths take the high powers of x.
TEST(Crc32, CombinedPartsGiveTheCrcOfTheConcatenation) {
  testing::Rng rng(11);
  Bytes bytes((1 << 20) + 65537 + 4099);  // every pair of parts below fits
  for (uint8_t& b : bytes) b = rng.byte();
  const auto crcOf = [](std::span<const uint8_t> part) {
    Crc32 crc;
    crc.update(part);
    return crc.value();
  };
  const std::span<const uint8_t> all(bytes);
  for (size_t first : {size_t{0}, size_t{1}, size_t{7}, size_t{64}, size_t{65537}}) {
    for (size_t second :
         {size_t{0}, size_t{1}, size_t{3}, size_t{8}, size_t{255}, size_t{4099}, size_t{1} << 20}) {
      const uint32_t combined =
          crc32Combine(crcOf(all.first(first)), crcOf(all.subspan(first, second)), second);
      EXPECT_EQ(combined, crcOf(all.first(first + second))) << first << " + " << second;
    }
  }
  // Many parts, one after another, as the blocks of a container.
  uint32_t running = crcOf({});
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = std::min<size_t>(bytes.size() - at, 1 + rng.below(50000));
    running = crc32Combine(running, crcOf(all.subspan(at, length)), length);
    at += length;
  }
  EXPECT_EQ(running, crcOf(all));
}

// ---- The reader on hand-built containers ------------------------------------------------------

// Writes container fields by hand, little-endian, of the version its header names: from
// version 2 on, members carry the next index and the end mark the CRC-32 that the members'
// checks give.
class Builder {
 public:
  Builder& raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  Builder& number(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  Builder& header(uint32_t blockSize, uint64_t total, uint8_t version = kContainerVersion,
                  uint8_t features = 0) {
    version_ = version;
    raw({0x89, 'T', 'K', 'B', version, features});
    return number(blockSize, 4).number(total, 8);
  }
  // The member index field (version 2 on), then the next index is one more.
  Builder& index() {
    if (version_ >= 2) number(nextIndex_++, 4);
    return *this;
  }
  // The index the next member carries.
  Builder& nextIndex(uint32_t index) {
    nextIndex_ = index;
    return *this;
  }
  // A member whose compressed file is `streamLength` filler bytes.
  Builder& member(uint32_t word, uint32_t blockLength, size_t streamLength, uint32_t check = 0) {
    number(word, 4).number(blockLength, 4).index();
    bytes_.insert(bytes_.end(), streamLength, 0x5A);
    return checkOf(blockLength, check);
  }
  // A member holding the compressed file `stream` of a block of `blockLength` bytes.
  Builder& fileMember(const Bytes& stream, uint32_t blockLength, uint32_t check) {
    number(stream.size(), 4).number(blockLength, 4).index();
    bytes_.insert(bytes_.end(), stream.begin(), stream.end());
    return checkOf(blockLength, check);
  }
  // A member with the UTF-8 letter feature and the given stored set of letters.
  Builder& lettersMember(uint32_t blockLength, std::initializer_list<uint8_t> letters) {
    number(kMemberDataBit | 10, 4)
        .number(blockLength, 4)
        .index()
        .raw({kMemberLetters})
        .raw(letters);
    bytes_.insert(bytes_.end(), 10, 0x5A);
    return checkOf(blockLength, 0);
  }
  // A member with the given features (no letter set) whose member bytes are `stream`.
  Builder& featureMember(uint8_t features, uint32_t blockLength, const Bytes& stream,
                         uint32_t check = 0) {
    number(kMemberDataBit | stream.size(), 4).number(blockLength, 4).index().raw({features});
    bytes_.insert(bytes_.end(), stream.begin(), stream.end());
    return checkOf(blockLength, check);
  }
  Builder& endMark(uint64_t total) {
    number(0, 4).number(total, 8);
    return version_ >= 2 ? number(contentCheck_, 4) : *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  Builder& checkOf(uint32_t blockLength, uint32_t check) {
    contentCheck_ = crc32Combine(contentCheck_, check, blockLength);
    return number(check, 4);
  }

  Bytes bytes_;
  uint8_t version_ = kContainerVersion;
  uint32_t nextIndex_ = 0;
  uint32_t contentCheck_ = 0;
};

struct ReadOutcome {
  Status status = Status::kOk;
  int members = 0;
  bool ended = false;
};

ReadOutcome readAll(const Bytes& container) {
  InputStream in(container);
  ContainerReader reader(in);
  ReadOutcome o;
  o.status = reader.readHeader();
  ContainerItem item;
  while (o.status == Status::kOk && !o.ended) {
    o.status = reader.readItem(item);
    if (o.status != Status::kOk) break;
    if (item.endMark)
      o.ended = true;
    else
      ++o.members;
  }
  return o;
}

constexpr uint32_t kBlock = 1000;

struct ReaderCase {
  const char* name;
  Bytes container;
  Status status;  // of the first failing check, or kOk
  int members;    // read before it
};

class ContainerReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ContainerReaderCases, EachFieldHasItsCheck) {
  const ReaderCase& c = GetParam();
  const ReadOutcome o = readAll(c.container);
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.members, c.members);
  EXPECT_EQ(o.ended, c.status == Status::kOk);
}

Bytes cut(Bytes bytes, size_t less) {
  bytes.resize(bytes.size() - less);
  return bytes;
}

const Bytes kTwoMembers =
    Builder().header(kBlock, 1500).member(12, 1000, 12).member(10, 500, 10).endMark(1500).bytes();

INSTANTIATE_TEST_SUITE_P(
    Container, ContainerReaderCases,
    ::testing::Values(
        ReaderCase{"TwoMembers", kTwoMembers, Status::kOk, 2},
        ReaderCase{"NoMembers", Builder().header(kBlock, 0).endMark(0).bytes(), Status::kOk, 0},
        ReaderCase{"UnknownTotal",
                   Builder().header(kBlock, kUnknownTotal).member(10, 7, 10).endMark(7).bytes(),
                   Status::kOk, 1},
        ReaderCase{"LargestBlock",
                   Builder().header(kMaxBlockSize, 5).member(10, 5, 10).endMark(5).bytes(),
                   Status::kOk, 1},
        ReaderCase{"Empty", {}, Status::kCorrupt, 0},
        ReaderCase{"SingleStreamSignature", Builder().raw({'t', 'K', 'B', 0x89}).bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"CutSignature", Builder().raw({0x89, 'T', 'K'}).bytes(), Status::kCorrupt, 0},
        ReaderCase{"Version1",
                   Builder()
                       .header(kBlock, 1500, 1)
                       .member(12, 1000, 12)
                       .member(10, 500, 10)
                       .endMark(1500)
                       .bytes(),
                   Status::kOk, 2},
        ReaderCase{
            "Version1Letters",
            Builder().header(kBlock, 5, 1).lettersMember(5, {1, 0x90, 0x07, 64}).endMark(5).bytes(),
            Status::kOk, 1},
        ReaderCase{"Version3", Builder().header(kBlock, 0, 3).endMark(0).bytes(),
                   Status::kUnknownFeature, 0},
        ReaderCase{"Version0", Builder().header(kBlock, 0, 0).endMark(0).bytes(),
                   Status::kUnknownFeature, 0},
        ReaderCase{"ContainerFeature", Builder().header(kBlock, 0, 1, 0x02).endMark(0).bytes(),
                   Status::kUnknownFeature, 0},
        // The extended model's fields: order, variant, memory.
        ReaderCase{
            "ExtendedModel",
            Builder().header(kBlock, 0, 2, 0x01).raw({16, 0}).number(100, 2).endMark(0).bytes(),
            Status::kOk, 0},
        ReaderCase{
            "ModelVariant",
            Builder().header(kBlock, 0, 2, 0x01).raw({16, 2}).number(100, 2).endMark(0).bytes(),
            Status::kUnknownFeature, 0},
        ReaderCase{
            "ModelOrderBelowRange",
            Builder().header(kBlock, 0, 2, 0x01).raw({3, 0}).number(100, 2).endMark(0).bytes(),
            Status::kCorrupt, 0},
        ReaderCase{
            "ModelOrderAboveRange",
            Builder().header(kBlock, 0, 2, 0x01).raw({65, 0}).number(100, 2).endMark(0).bytes(),
            Status::kCorrupt, 0},
        ReaderCase{
            "ModelMemoryAboveRange",
            Builder().header(kBlock, 0, 2, 0x01).raw({16, 0}).number(4097, 2).endMark(0).bytes(),
            Status::kCorrupt, 0},
        ReaderCase{"ModelFieldsCut", Builder().header(kBlock, 0, 2, 0x01).raw({16, 0}).bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"BlockSizeZero", Builder().header(0, 0).endMark(0).bytes(), Status::kCorrupt, 0},
        ReaderCase{"BlockSizeAboveLimit", Builder().header(kMaxBlockSize + 1, 0).endMark(0).bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"TotalBeyondAnyInput", Builder().header(kBlock, uint64_t{1} << 63).bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"CutHeader", cut(Builder().header(kBlock, 0).bytes(), 1), Status::kCorrupt, 0},
        ReaderCase{"StreamShorterThanAHeader",
                   Builder().header(kBlock, 5).member(9, 5, 9).endMark(5).bytes(), Status::kCorrupt,
                   0},
        ReaderCase{"StreamLongerThanItsBlockAllows",
                   Builder().header(kBlock, 5).number(maxMemberStream(kBlock) + 1, 4).bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"EmptyBlock", Builder().header(kBlock, 0).member(10, 0, 10).endMark(0).bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"BlockLongerThanTheBlockSize",
                   Builder().header(kBlock, 1001).member(10, 1001, 10).endMark(1001).bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"BlocksBeyondTheTotal",
                   Builder().header(kBlock, 1200).member(10, 1000, 10).member(10, 201, 10).bytes(),
                   Status::kCorrupt, 1},
        ReaderCase{"DataBitWithoutFeatures",
                   Builder()
                       .header(kBlock, 5)
                       .number(kMemberDataBit | 10, 4)
                       .number(5, 4)
                       .index()
                       .raw({0})
                       .bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"UnknownMemberFeature",
                   Builder()
                       .header(kBlock, 5)
                       .number(kMemberDataBit | 10, 4)
                       .number(5, 4)
                       .index()
                       .raw({0x04})
                       .bytes(),
                   Status::kUnknownFeature, 0},
        // The stored feature: the member holds its block, of any length from 1 byte on.
        ReaderCase{"Stored",
                   Builder()
                       .header(kBlock, 1003)
                       .featureMember(kMemberStored, 3, Bytes(3, 7))
                       .featureMember(kMemberStored, 1000, Bytes(1000, 8))
                       .endMark(1003)
                       .bytes(),
                   Status::kOk, 2},
        ReaderCase{"StoredLongerThanItsBlock",
                   Builder()
                       .header(kBlock, 5)
                       .featureMember(kMemberStored, 5, Bytes(6, 7))
                       .endMark(5)
                       .bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"StoredShorterThanItsBlock",
                   Builder()
                       .header(kBlock, 12)
                       .featureMember(kMemberStored, 12, Bytes(11, 7))
                       .endMark(12)
                       .bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"StoredWithLetters",
                   Builder()
                       .header(kBlock, 5)
                       .featureMember(kMemberStored | kMemberLetters, 5, Bytes(5, 7))
                       .endMark(5)
                       .bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"ShortStreamWithLettersOnly",
                   Builder()
                       .header(kBlock, 5)
                       .number(kMemberDataBit | 9, 4)
                       .number(5, 4)
                       .index()
                       .raw({kMemberLetters, 1, 0x90, 0x07, 64})
                       .raw({0, 0, 0, 0, 0, 0, 0, 0, 0})
                       .number(0, 4)
                       .endMark(5)
                       .bytes(),
                   Status::kCorrupt, 0},
        // The letter feature: U+0410 ... U+044F; then sets that are no set.
        ReaderCase{
            "Letters",
            Builder().header(kBlock, 5).lettersMember(5, {1, 0x90, 0x07, 64}).endMark(5).bytes(),
            Status::kOk, 1},
        ReaderCase{"LettersCut",
                   Builder()
                       .header(kBlock, 5)
                       .number(kMemberDataBit | 10, 4)
                       .number(5, 4)
                       .index()
                       .raw({kMemberLetters, 1, 0x90})
                       .bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"LettersNoRun",
                   Builder().header(kBlock, 5).lettersMember(5, {0}).endMark(5).bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{
            "LettersTouchingRuns",
            Builder().header(kBlock, 5).lettersMember(5, {2, 0x10, 2, 0, 3}).endMark(5).bytes(),
            Status::kCorrupt, 0},
        ReaderCase{
            "LettersMoreThan128",
            Builder().header(kBlock, 5).lettersMember(5, {2, 0, 100, 1, 29}).endMark(5).bytes(),
            Status::kCorrupt, 0},
        ReaderCase{"LettersSurrogate",
                   Builder()
                       .header(kBlock, 5)
                       .lettersMember(5, {1, 0xD0, 0xAF, 0x03, 1})
                       .endMark(5)
                       .bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"LettersBeyondU10FFFF",
                   Builder()
                       .header(kBlock, 5)
                       .lettersMember(5, {1, 0xFF, 0xFF, 0x43, 1})
                       .endMark(5)
                       .bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"CutStream", cut(Builder().header(kBlock, 5).member(10, 5, 10).bytes(), 5),
                   Status::kCorrupt, 0},
        ReaderCase{"CutCheck", cut(Builder().header(kBlock, 5).member(10, 5, 10).bytes(), 1),
                   Status::kCorrupt, 0},
        ReaderCase{"NoEndMark", Builder().header(kBlock, 5).member(10, 5, 10).bytes(),
                   Status::kCorrupt, 1},
        ReaderCase{"CutEndMark", cut(kTwoMembers, 1), Status::kCorrupt, 2},
        ReaderCase{"EndTotalOtherThanTheBlocks",
                   Builder().header(kBlock, kUnknownTotal).member(10, 5, 10).endMark(6).bytes(),
                   Status::kCorrupt, 1},
        ReaderCase{"EndTotalOtherThanTheHeader",
                   Builder().header(kBlock, 6).member(10, 5, 10).endMark(5).bytes(),
                   Status::kCorrupt, 1},
        // Version 2: the members' order, and the whole input's CRC-32 in the end mark.
        ReaderCase{"FirstIndexNotZero",
                   Builder().header(kBlock, 5).nextIndex(1).member(10, 5, 10).endMark(5).bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"IndexNotTheNext",
                   Builder()
                       .header(kBlock, 1500)
                       .member(12, 1000, 12)
                       .nextIndex(2)
                       .member(10, 500, 10)
                       .endMark(1500)
                       .bytes(),
                   Status::kCorrupt, 1},
        ReaderCase{"CutIndex",
                   Builder().header(kBlock, 5).number(10, 4).number(5, 4).raw({0, 0}).bytes(),
                   Status::kCorrupt, 0},
        ReaderCase{"EndCheckOtherThanTheBlocks",
                   Builder()
                       .header(kBlock, 5)
                       .member(10, 5, 10, 0x1234)
                       .number(0, 4)
                       .number(5, 8)
                       .number(0x1235, 4)
                       .bytes(),
                   Status::kCorrupt, 1},
        ReaderCase{"CutEndCheck", cut(Builder().header(kBlock, 0).endMark(0).bytes(), 1),
                   Status::kCorrupt, 0}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// ---- The check of a compressed file's start --------------------------------------------------

// A single stream's header: what the header reader checks. Starts that the tests change.
Bytes streamHeader(std::initializer_list<uint8_t> modelAndModes, uint32_t codedLength = 0) {
  Builder b;
  b.raw({'t', 'K', 0, 0}).number(codedLength, 4).raw(modelAndModes);
  return b.bytes();
}

struct StartCase {
  const char* name;
  Bytes file;
  Status check;     // what checkCompressedStart says
  Status decoding;  // what decoding ends with (kOk: the file restores)
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const std::vector<StartCase>& startCases() {
  static const std::vector<StartCase> cases = [] {
    const Bytes text = testing::makeProse(3000, {});
    const Bytes stream = testing::compressInMemory(text, Options{});
    Crc32 crc;
    crc.update(text);
    const uint32_t check = crc.value();
    const auto total = static_cast<uint64_t>(text.size());
    // A member longer than a peek: a block of noise.
    testing::Rng rng(4);
    Bytes noise(20000);
    for (uint8_t& b : noise) b = rng.byte();
    const Bytes noiseStream = testing::compressInMemory(noise, Options{});
    Crc32 noiseCrc;
    noiseCrc.update(noise);
    Bytes badModel = noiseStream;
    badModel[8] = 0x0F;  // memory index 15
    Bytes otherSignature = stream;
    otherSignature[0] = 'x';
    const Bytes goodContainer = Builder()
                                    .header(kBlock * 4, total)
                                    .fileMember(stream, text.size(), check)
                                    .endMark(total)
                                    .bytes();
    const Bytes longContainer = Builder()
                                    .header(1 << 16, noise.size())
                                    .fileMember(noiseStream, noise.size(), noiseCrc.value())
                                    .endMark(noise.size())
                                    .bytes();
    // Stored blocks, whose bytes are no header: one that looks like a header naming no model.
    const Bytes storedLong =
        Builder()
            .header(1 << 16, noise.size())
            .featureMember(kMemberStored, noise.size(), noise, noiseCrc.value())
            .endMark(noise.size())
            .bytes();
    const Bytes headerLike = streamHeader({0x09, 0x00});
    Crc32 headerLikeCrc;
    headerLikeCrc.update(headerLike);
    const Bytes storedHeaderLike =
        Builder()
            .header(kBlock, headerLike.size())
            .featureMember(kMemberStored, headerLike.size(), headerLike, headerLikeCrc.value())
            .endMark(headerLike.size())
            .bytes();
    const Bytes longBadModel = Builder()
                                   .header(1 << 16, noise.size())
                                   .fileMember(badModel, noise.size(), noiseCrc.value())
                                   .endMark(noise.size())
                                   .bytes();
    return std::vector<StartCase>{
        {"stream", stream, Status::kOk, Status::kOk},
        {"stream of nothing", streamHeader({0x00, 0x00}), Status::kOk, Status::kOk},
        {"stream without its signature", otherSignature, Status::kOk, Status::kOk},
        {"nothing", {}, Status::kCorrupt, Status::kCorrupt},
        {"stream header cut", Bytes(stream.begin(), stream.begin() + 9), Status::kCorrupt,
         Status::kCorrupt},
        {"unfinished length", streamHeader({0x00, 0x00}, kUnfinishedLength), Status::kCorrupt,
         Status::kCorrupt},
        {"unknown model", streamHeader({0x09, 0x00}), Status::kUnknownModel, Status::kUnknownModel},
        {"pseudo order 3", streamHeader({0x30, 0x00}), Status::kUnknownModel,
         Status::kUnknownModel},
        {"unknown run coding", streamHeader({0x00, 0x60}), Status::kUnknownMode,
         Status::kUnknownMode},
        {"unknown interleaving", streamHeader({0x00, 0x0C}), Status::kUnknownMode,
         Status::kUnknownMode},
        {"text flags cut", streamHeader({0x00, 0x80}), Status::kCorrupt, Status::kCorrupt},
        {"line width cut", streamHeader({0x00, 0x80, 0x01}), Status::kCorrupt, Status::kCorrupt},
        {"container", goodContainer, Status::kOk, Status::kOk},
        {"container of nothing", Builder().header(kBlock, 0).endMark(0).bytes(), Status::kOk,
         Status::kOk},
        {"version 1 container", testing::version1Container(), Status::kOk, Status::kOk},
        {"container header cut", cut(Builder().header(kBlock, 0).bytes(), 3), Status::kCorrupt,
         Status::kCorrupt},
        {"later version", Builder().header(kBlock, 0, 3).endMark(0).bytes(),
         Status::kUnknownFeature, Status::kUnknownFeature},
        {"container feature", Builder().header(kBlock, 0, 2, 0x80).endMark(0).bytes(),
         Status::kUnknownFeature, Status::kUnknownFeature},
        {"block size 0", Builder().header(0, 0).endMark(0).bytes(), Status::kCorrupt,
         Status::kCorrupt},
        {"end mark's CRC-32",
         Builder().header(kBlock, 0).number(0, 4).number(0, 8).number(1, 4).bytes(),
         Status::kCorrupt, Status::kCorrupt},
        {"first member's index",
         Builder()
             .header(kBlock * 4, total)
             .nextIndex(1)
             .fileMember(stream, text.size(), check)
             .endMark(total)
             .bytes(),
         Status::kCorrupt, Status::kCorrupt},
        {"first member's header", Builder().header(kBlock, 5).member(12, 5, 12).endMark(5).bytes(),
         Status::kUnknownModel, Status::kUnknownModel},
        {"first member cut", cut(goodContainer, kEndMarkSize + 5), Status::kCorrupt,
         Status::kCorrupt},
        // Beyond the peek: the member's header is checked, its end not.
        {"first member beyond the peek", longContainer, Status::kOk, Status::kOk},
        {"first member beyond the peek, cut", cut(longContainer, 100), Status::kOk,
         Status::kCorrupt},
        {"header beyond the peek names no model", longBadModel, Status::kUnknownModel,
         Status::kUnknownModel},
        {"first member stored", storedLong, Status::kOk, Status::kOk},
        {"first member stored, bytes that name no model", storedHeaderLike, Status::kOk,
         Status::kOk},
        {"first member stored, cut", cut(storedHeaderLike, kEndMarkSize + 5), Status::kCorrupt,
         Status::kCorrupt},
    };
  }();
  return cases;
}

class CompressedStarts : public ::testing::TestWithParam<StartCase> {};

// The check says what decoding ends with, as far as the peek reaches, and consumes nothing:
// decoding the same stream after it restores the file.
TEST_P(CompressedStarts, TellWhatDecodingEndsWith) {
  const StartCase& c = GetParam();
  for (bool fromPipe : {false, true}) {
    testing::RunInput in(c.file);
    in.pipe.piece = 100;
    InputStream& input = in.stream(fromPipe);
    EXPECT_EQ(checkCompressedStart(input), c.check);
    EXPECT_EQ(input.position(), 0);
    Bytes output;
    OutputStream out(output);
    Status decoding = Status::kOk;
    try {
      if (!decompressAny({input, out, in.workspace}, 1).crcOk) decoding = Status::kCrcMismatch;
    } catch (const Error& error) {
      decoding = error.status();
    }
    EXPECT_EQ(decoding, c.decoding);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CompressedStarts, ::testing::ValuesIn(startCases()),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           std::string name;
                           for (char ch : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// What the writer writes, the reader reads back field for field; nothing after the end mark is
// read.
TEST(ContainerReader, ReadsWhatTheWriterWrote) {
  Bytes file;
  {
    OutputStream out(file);
    writeContainerHeader(out, {70000, 70001, kContainerVersion, {}});
    writeMember(out, 0, 70000, Bytes(12, 1), 0xDEADBEEF);
    writeMember(out, 1, 1, Bytes(10, 2), 0x01020304,
                std::vector<uint32_t>{0xE9, 0x3B1, 0x3B2, 0x1F600});
    writeEndMark(out, 70001, crc32Combine(crc32Combine(0, 0xDEADBEEF, 70000), 0x01020304, 1));
    out.close();
  }
  file.push_back(0xFF);
  InputStream in(file);
  ContainerReader reader(in);
  ASSERT_EQ(reader.readHeader(), Status::kOk);
  EXPECT_EQ(reader.header().blockSize, 70000u);
  EXPECT_EQ(reader.header().totalLength, 70001u);
  EXPECT_EQ(reader.header().version, kContainerVersion);
  ContainerItem item;
  ASSERT_EQ(reader.readItem(item), Status::kOk);
  EXPECT_FALSE(item.endMark);
  EXPECT_EQ(item.blockLength, 70000u);
  EXPECT_EQ(item.stream, Bytes(12, 1));
  EXPECT_EQ(item.check, 0xDEADBEEFu);
  EXPECT_EQ(item.features, 0);
  EXPECT_TRUE(item.letters.empty());
  ASSERT_EQ(reader.readItem(item), Status::kOk);
  EXPECT_EQ(item.blockLength, 1u);
  EXPECT_EQ(item.features, kMemberLetters);
  EXPECT_EQ(item.letters, (std::vector<uint32_t>{0xE9, 0x3B1, 0x3B2, 0x1F600}));
  EXPECT_EQ(item.stream, Bytes(10, 2));
  EXPECT_EQ(item.check, 0x01020304u);
  ASSERT_EQ(reader.readItem(item), Status::kOk);
  EXPECT_TRUE(item.endMark);
  EXPECT_EQ(in.position(), static_cast<int64_t>(file.size()) - 1);
}

// ---- Whole runs ---------------------------------------------------------------------------------

constexpr uint32_t kSmallBlock = 1 << 16;

// Text, then records, then noise: blocks of different kinds.
Bytes mixedInput(size_t size) {
  testing::ProseOptions prose;
  Bytes input = testing::makeProse(size / 2, prose);
  testing::Rng rng(3);
  for (uint32_t i = 0; input.size() < size * 3 / 4; ++i) {
    for (uint32_t v : {i, i * 7, 1000000 - i}) {
      for (int k = 0; k < 4; ++k) input.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
  }
  while (input.size() < size) input.push_back(rng.byte());
  return input;
}

BlocksRun compressedInBlocks(const Bytes& input, int threads, bool fromPipe = false,
                             RunEvents* events = nullptr) {
  BlockOptions blocks;
  blocks.threads = threads;
  blocks.blockSize = kSmallBlock;
  return compressedInBlocks(input, blocks, fromPipe, events);
}

class Blocks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    input_ = new Bytes(mixedInput(5 * kSmallBlock + 1234));
    reference_ = new Bytes(compressedInBlocks(*input_, 1).output);
  }
  static void TearDownTestSuite() {
    delete input_;
    delete reference_;
  }
  static const Bytes& input() { return *input_; }
  static const Bytes& reference() { return *reference_; }  // six members, one thread

  // The offset of member k's prefix in the reference container.
  static size_t memberOffset(int k) {
    size_t at = kContainerHeaderSize;
    for (int i = 0; i < k; ++i) {
      uint32_t length = 0;
      std::memcpy(&length, reference().data() + at, 4);
      at += kMemberPrefixSize + length + 4;
    }
    return at;
  }

 private:
  static inline Bytes* input_ = nullptr;
  static inline Bytes* reference_ = nullptr;
};

TEST_F(Blocks, AnyNumberOfThreadsAndAPipeGiveTheSameBytes) {
  for (int threads : {2, 3, 0}) EXPECT_EQ(compressedInBlocks(input(), threads).output, reference());
  const BlocksRun piped = compressedInBlocks(input(), 2, true);
  // From a pipe the header does not know the total; all else is the same.
  Bytes expected = reference();
  std::fill(expected.begin() + 10, expected.begin() + 18, 0xFF);
  EXPECT_EQ(piped.output, expected);
  EXPECT_EQ(piped.figures.inputLength, static_cast<int64_t>(input().size()));
  EXPECT_EQ(piped.figures.outputLength, static_cast<int64_t>(piped.output.size()));
}

// Each member is the single-stream file of its block, or the block itself where that file would
// not be smaller (the noise at the end), with the block's length and CRC-32.
TEST_F(Blocks, EachMemberIsTheFileOfItsBlock) {
  InputStream in(reference());
  ContainerReader reader(in);
  ASSERT_EQ(reader.readHeader(), Status::kOk);
  EXPECT_EQ(reader.header().blockSize, kSmallBlock);
  EXPECT_EQ(reader.header().totalLength, input().size());
  ContainerItem item;
  size_t at = 0;
  int members = 0;
  int stored = 0;
  while (reader.readItem(item) == Status::kOk && !item.endMark) {
    const std::span<const uint8_t> block =
        std::span<const uint8_t>(input()).subspan(at, std::min<size_t>(kSmallBlock, input().size() - at));
    EXPECT_EQ(item.blockLength, block.size());
    const Bytes file = testing::compressInMemory(block, Options{});
    EXPECT_EQ(item.stored(), file.size() >= block.size()) << members;
    EXPECT_TRUE(item.stream == (item.stored() ? Bytes(block.begin(), block.end()) : file))
        << members;
    stored += item.stored();
    Crc32 crc;
    crc.update(block);
    EXPECT_EQ(item.check, crc.value());
    at += block.size();
    ++members;
  }
  EXPECT_TRUE(item.endMark);
  EXPECT_EQ(members, 6);
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(at, input().size());
}

TEST_F(Blocks, RestoreOnAnyNumberOfThreadsFromAPipeOrMemory) {
  for (int threads : {1, 2, 3}) {
    for (bool fromPipe : {true, false}) {
      const RestoreRun r = restored(reference(), threads, fromPipe);
      EXPECT_EQ(r.status, Status::kOk);
      EXPECT_TRUE(r.figures.crcOk);
      EXPECT_EQ(r.output, input()) << threads << " " << fromPipe;
      EXPECT_EQ(r.figures.inputLength, static_cast<int64_t>(reference().size()));
      EXPECT_EQ(r.figures.outputLength, static_cast<int64_t>(input().size()));
    }
  }
}

// Damage in member 2: members 0 and 1 are written, nothing from member 2 on, and the run does
// not end as good.
TEST_F(Blocks, DamageStopsTheOutputAtTheDamagedBlock) {
  const size_t member2 = memberOffset(2);
  uint32_t length2 = 0;
  std::memcpy(&length2, reference().data() + member2, 4);
  const Bytes firstTwo(input().begin(), input().begin() + 2 * kSmallBlock);
  struct Damage {
    const char* name;
    size_t offset;
  };
  const size_t stream2 = member2 + kMemberPrefixSize;
  for (const Damage& d :
       {Damage{"stream", stream2 + 100}, Damage{"stored CRC-16", stream2 + 2},
        Damage{"check", stream2 + length2}, Damage{"block length", member2 + 4}}) {
    for (int threads : {1, 3}) {
      Bytes file = reference();
      file[d.offset] ^= 0x10;
      const RestoreRun r = restored(file, threads);
      EXPECT_TRUE(r.status != Status::kOk || !r.figures.crcOk) << d.name;
      EXPECT_EQ(r.output, firstTwo) << d.name << " " << threads;
    }
  }
  // A cut container: the blocks before the cut, then corrupt data.
  const RestoreRun r = restored(Bytes(reference().begin(), reference().begin() + member2 + 50), 2);
  EXPECT_EQ(r.status, Status::kCorrupt);
  EXPECT_EQ(r.output, firstTwo);
}

// The pieces of a container without letter members: its header, each member (a stored one with
// its feature byte), its end mark.
std::vector<Bytes> piecesOf(const Bytes& container) {
  std::vector<Bytes> pieces{Bytes(container.begin(), container.begin() + kContainerHeaderSize)};
  size_t at = kContainerHeaderSize;
  for (;;) {
    uint32_t length = 0;
    std::memcpy(&length, container.data() + at, 4);
    const size_t features = length & kMemberDataBit ? 1 : 0;
    const size_t size =
        length == 0 ? kEndMarkSize : kMemberPrefixSize + features + (length & ~kMemberDataBit) + 4;
    pieces.emplace_back(container.begin() + static_cast<ptrdiff_t>(at),
                        container.begin() + static_cast<ptrdiff_t>(at + size));
    at += size;
    if (length == 0) return pieces;
  }
}

Bytes joined(const std::vector<Bytes>& pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// Members out of their order, repeated, left out or taken from another container, and an end
// mark whose CRC-32 is not the input's: each container is refused as corrupt data. A member in
// the wrong place is refused at the member, before its block is written; a member of another
// container at the right place passes its own check, and the end mark finds it, after the
// blocks before the end mark are written (a block is written once it is checked, and no block
// waits for the end).
TEST_F(Blocks, MembersMovedRepeatedOrLeftOutAreRefused) {
  const std::vector<Bytes> pieces = piecesOf(reference());
  ASSERT_EQ(pieces.size(), 8u);  // header, six members, end mark
  Bytes otherInput = input();
  for (uint8_t& b : otherInput) b ^= 0x20;
  const std::vector<Bytes> other = piecesOf(compressedInBlocks(otherInput, 1).output);
  ASSERT_EQ(other.size(), pieces.size());
  const auto blocks = [](const Bytes& from, size_t count) {
    return Bytes(from.begin(),
                 from.begin() + static_cast<ptrdiff_t>(std::min(from.size(), count * kSmallBlock)));
  };
  const auto with = [&](auto change) {
    std::vector<Bytes> p = pieces;
    change(p);
    return joined(p);
  };
  Bytes spliced = blocks(input(), 6);
  std::copy_n(otherInput.begin() + 2 * kSmallBlock, kSmallBlock, spliced.begin() + 2 * kSmallBlock);
  struct Case {
    const char* name;
    Bytes file;
    Bytes written;
  };
  const Case cases[] = {
      {"members 1 and 2 swapped", with([](auto& p) { std::swap(p[2], p[3]); }), blocks(input(), 1)},
      {"member 1 repeated", with([](auto& p) { p.insert(p.begin() + 3, p[2]); }),
       blocks(input(), 2)},
      {"member 2 left out", with([](auto& p) { p.erase(p.begin() + 3); }), blocks(input(), 2)},
      {"the last member left out", with([](auto& p) { p.erase(p.end() - 2); }), blocks(input(), 5)},
      {"member 2 of another container", with([&](auto& p) { p[3] = other[3]; }), spliced},
      {"the end mark's CRC-32", with([](auto& p) { p.back().back() ^= 0x01; }), input()},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      const RestoreRun r = restored(c.file, threads);
      EXPECT_EQ(r.status, Status::kCorrupt);
      EXPECT_TRUE(r.output == c.written);
    }
  }
}

// A container of version 1 (no member index, no CRC-32 in the end mark), as the program wrote it
// before version 2: a member with letters and two without.
TEST(BlocksEdges, Version1ContainersStillRestore) {
  const Bytes file = testing::version1Container();
  ASSERT_EQ(file[4], 1);
  for (int threads : {1, 2}) {
    const RestoreRun r = restored(file, threads);
    EXPECT_EQ(r.status, Status::kOk);
    EXPECT_TRUE(r.figures.crcOk);
    EXPECT_TRUE(r.output == testing::version1Content());
  }
}

// A member whose file restores more than its block is stopped near the block size, however
// much its file would give: the memory that takes the block is full at the block's length, and
// refuses more as a failed write, which decoding names damage.
TEST(BlocksEdges, AMemberNeverDecodesFarBeyondItsBlock) {
  Bytes sink;
  OutputStream full(sink, 3);
  full.write(Bytes{1, 2, 3});
  full.flush();
  full.put(4);
  try {
    full.flush();
    ADD_FAILURE() << "a byte beyond the limit was taken";
  } catch (const Error& error) {
    EXPECT_EQ(error.status(), Status::kWriteFailed);
  }
  EXPECT_EQ(sink, (Bytes{1, 2, 3}));

  const Bytes zeros(4 << 20, 0);
  const Bytes stream = testing::compressInMemory(zeros, Options{});
  Crc32 crc;
  crc.update(std::span<const uint8_t>(zeros).first(kSmallBlock));
  Builder file;
  file.header(kSmallBlock, kSmallBlock).number(stream.size(), 4).number(kSmallBlock, 4);
  Builder tail;
  tail.number(crc.value(), 4).endMark(kSmallBlock);
  Bytes container = file.bytes();
  container.insert(container.end(), stream.begin(), stream.end());
  const Bytes end = tail.bytes();
  container.insert(container.end(), end.begin(), end.end());
  for (int threads : {1, 2}) {
    const RestoreRun r = restored(container, threads);
    EXPECT_EQ(r.status, Status::kCorrupt);
    EXPECT_TRUE(r.output.empty());
  }
}

TEST_F(Blocks, EventsComeFromTheCallersThreadAndCoverTheWholeInput) {
  for (bool fromPipe : {false, true}) {
    RecordingEvents events;
    compressedInBlocks(input(), 3, fromPipe, &events);
    // The analysis lines speak of the first block (text); one model line; the clock stops once.
    EXPECT_EQ(events.findings, std::vector<Finding>{Finding::kEnglishText});
    EXPECT_EQ(events.models, std::vector<int>{20});
    EXPECT_EQ(events.done, 1);
    for (std::thread::id id : events.threadsSeen) EXPECT_EQ(id, std::this_thread::get_id());
    if (fromPipe) {
      EXPECT_TRUE(events.percents.empty());
      ASSERT_FALSE(events.byteCounts.empty());
      EXPECT_TRUE(std::is_sorted(events.byteCounts.begin(), events.byteCounts.end()));
    } else {
      ASSERT_FALSE(events.percents.empty());
      EXPECT_TRUE(std::is_sorted(events.percents.begin(), events.percents.end()));
      EXPECT_EQ(events.percents.front(), 0.0);
      EXPECT_EQ(events.percents.back(), 100.0);
    }
  }
  RecordingEvents events;
  restored(reference(), 2, false, &events);
  EXPECT_EQ(events.models, std::vector<int>{20});
  EXPECT_EQ(events.percents.back(), 100.0);
  for (std::thread::id id : events.threadsSeen) EXPECT_EQ(id, std::this_thread::get_id());
}

// The openings of a container's blocks, as the pool passes them on.
class OpeningEvents final : public RunEvents {
 public:
  void blockOpened(const BlockOpening& block) override { openings.push_back(block); }
  std::vector<BlockOpening> openings;
};

TEST_F(Blocks, BlocksOpenInInputOrderWithTheirFindings) {
  // Blocks 0 to 2 are text, block 4 is noise, stored without a try: it reports no opening.
  for (int threads : {1, 3}) {
    OpeningEvents events;
    compressedInBlocks(input(), threads, false, &events);
    std::vector<uint32_t> indices;
    for (const BlockOpening& block : events.openings) indices.push_back(block.index);
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 3, 5})) << threads;
    ASSERT_FALSE(events.openings.empty());
    EXPECT_EQ(events.openings[0].findings, std::vector<Finding>{Finding::kEnglishText});
    for (const BlockOpening& block : events.openings) EXPECT_EQ(block.memoryMb, 20);
  }
  // Restoring, every block opens; the stored ones (the noise, and the short last block that was
  // coded and found no smaller) with no model.
  for (int threads : {1, 3}) {
    OpeningEvents events;
    restored(reference(), threads, false, &events);
    ASSERT_EQ(events.openings.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(events.openings[i].index, i);
      EXPECT_TRUE(events.openings[i].findings.empty());
      EXPECT_EQ(events.openings[i].memoryMb, i >= 4 ? 0 : 20) << i;
    }
  }
}

TEST(BlocksEdges, EmptyInputAndSingleStreamsThroughAPipe) {
  const BlocksRun empty = compressedInBlocks({}, 2);
  EXPECT_EQ(empty.output, Builder().header(kSmallBlock, 0).endMark(0).bytes());
  RestoreRun r = restored(empty.output, 2);
  EXPECT_EQ(r.status, Status::kOk);
  EXPECT_TRUE(r.output.empty());

  // A single-stream file read front to back restores as from memory, and its length is the
  // whole input; a byte after it that begins no file is damage, found after the stream's
  // bytes are written.
  const Bytes input = testing::makeProse(30000, testing::ProseOptions{});
  Bytes file = testing::compressInMemory(input, Options{});
  r = restored(file, 2);
  EXPECT_EQ(r.status, Status::kOk);
  EXPECT_TRUE(r.figures.crcOk);
  EXPECT_EQ(r.output, input);
  EXPECT_EQ(r.figures.inputLength, static_cast<int64_t>(file.size()));
  file.push_back(0);
  r = restored(file, 2);
  EXPECT_EQ(r.status, Status::kCorrupt);
  EXPECT_EQ(r.output, input);
}

// ---- The front door ---------------------------------------------------------------------------

TEST(StreamFrontDoor, CompressesAndRestoresFromReaders) {
  // Two blocks of 1 MB and one of 5 bytes; mostly zeros, which code fast.
  Bytes input = testing::makeProse(20000, testing::ProseOptions{});
  input.resize(2 << 20 | 5);
  tavik_options o;
  tavik_options_init(&o);
  EXPECT_EQ(o.threads, 1);
  EXPECT_EQ(o.block_mb, 4);
  o.block_mb = 1;
  o.threads = 2;
  PipeSource source{input, 70000};
  Bytes file;
  ASSERT_EQ(tavik_stream_compress(PipeSource::read, &source, &o, append, &file), TAVIK_OK);
  EXPECT_TRUE(isContainer(file));
  PipeSource back{file, 333};
  Bytes output;
  ASSERT_EQ(
      tavik_stream_decompress(PipeSource::read, &back, testing::threadsOption(0), append, &output),
      TAVIK_OK);
  EXPECT_EQ(output, input);

  // A single-stream file from tavik_compress.
  Bytes single;
  ASSERT_EQ(tavik_compress(input.data(), 100000, nullptr, append, &single), TAVIK_OK);
  PipeSource singleSource{single};
  output.clear();
  ASSERT_EQ(tavik_stream_decompress(PipeSource::read, &singleSource, testing::threadsOption(1),
                                    append, &output),
            TAVIK_OK);
  EXPECT_EQ(output, Bytes(input.begin(), input.begin() + 100000));
}

TEST(StreamFrontDoor, RefusesBadOptionsAndReportsFailedReadsAndDamage) {
  tavik_options o;
  tavik_options_init(&o);
  Bytes sink;
  PipeSource source{};
  for (auto change : {+[](tavik_options& x) { x.threads = -1; }, +[](tavik_options& x) { x.threads = 65; },
                      +[](tavik_options& x) { x.block_mb = 0; }, +[](tavik_options& x) { x.block_mb = 257; },
                      +[](tavik_options& x) { x.order = 3; }}) {
    tavik_options bad = o;
    change(bad);
    EXPECT_EQ(tavik_stream_compress(PipeSource::read, &source, &bad, append, &sink), TAVIK_BAD_OPTIONS);
  }
  EXPECT_EQ(tavik_stream_compress(nullptr, &source, &o, append, &sink), TAVIK_BAD_OPTIONS);
  EXPECT_EQ(
      tavik_stream_decompress(PipeSource::read, &source, testing::threadsOption(-1), append, &sink),
      TAVIK_BAD_OPTIONS);

  const Bytes input(5000, 'a');
  PipeSource failing{input, 1000, 0, true};
  EXPECT_EQ(tavik_stream_compress(PipeSource::read, &failing, &o, append, &sink), TAVIK_READ_FAILED);

  Bytes file;
  PipeSource good{input};
  ASSERT_EQ(tavik_stream_compress(PipeSource::read, &good, &o, append, &file), TAVIK_OK);
  Bytes damaged = file;
  damaged[damaged.size() - kEndMarkSize - 1] ^= 1;  // the block's check
  PipeSource damagedSource{damaged};
  Bytes output;
  EXPECT_EQ(tavik_stream_decompress(PipeSource::read, &damagedSource, testing::threadsOption(1),
                                    append, &output),
            TAVIK_CRC_MISMATCH);
  EXPECT_TRUE(output.empty());
  damaged = file;
  damaged[4] = kContainerVersion + 1;  // a later version
  PipeSource laterSource{damaged};
  EXPECT_EQ(tavik_stream_decompress(PipeSource::read, &laterSource, testing::threadsOption(1),
                                    append, &output),
            TAVIK_UNKNOWN_FEATURE);
}

// utf8_letters: both front doors write the same block container (as `tavik e -U8`), and both
// restore it; its value and, with it, the container's fields are checked.
TEST(StreamFrontDoor, Utf8LettersThroughBothFrontDoors) {
  tavik_options o;
  tavik_options_init(&o);
  EXPECT_EQ(o.utf8_letters, 0);
  o.utf8_letters = 1;
  o.block_mb = 1;
  const Bytes input = testing::bytesOf(testing::utf8Of(U"Ἐν ἀρχῇ ἦν ὁ λόγος, καὶ ὁ λόγος ἦν πρὸς τὸν θεόν.\n"));
  Bytes whole;
  ASSERT_EQ(tavik_compress(input.data(), input.size(), &o, append, &whole), TAVIK_OK);
  EXPECT_TRUE(isContainer(whole));
  EXPECT_EQ(whole[kContainerHeaderSize + 3] & 0x80, 0x80);  // the member carries its letters
  PipeSource source{input, 7};
  Bytes streamed;
  ASSERT_EQ(tavik_stream_compress(PipeSource::read, &source, &o, append, &streamed), TAVIK_OK);
  // The same but for the total, which a reader without a length does not know.
  std::fill(whole.begin() + 10, whole.begin() + 18, 0xFF);
  EXPECT_EQ(streamed, whole);
  Bytes output;
  ASSERT_EQ(tavik_decompress(streamed.data(), streamed.size(), append, &output), TAVIK_OK);
  EXPECT_EQ(output, input);
  PipeSource back{streamed, 5};
  output.clear();
  ASSERT_EQ(
      tavik_stream_decompress(PipeSource::read, &back, testing::threadsOption(2), append, &output),
      TAVIK_OK);
  EXPECT_EQ(output, input);

  for (auto change : {+[](tavik_options& x) { x.utf8_letters = 2; }, +[](tavik_options& x) { x.utf8_letters = -1; },
                      +[](tavik_options& x) { x.block_mb = 0; }, +[](tavik_options& x) { x.threads = 65; }}) {
    tavik_options bad = o;
    change(bad);
    Bytes sink;
    EXPECT_EQ(tavik_compress(input.data(), input.size(), &bad, append, &sink), TAVIK_BAD_OPTIONS);
    PipeSource again{input};
    EXPECT_EQ(tavik_stream_compress(PipeSource::read, &again, &bad, append, &sink), TAVIK_BAD_OPTIONS);
    EXPECT_TRUE(sink.empty());
  }
}

}  // namespace
}  // namespace tavik
