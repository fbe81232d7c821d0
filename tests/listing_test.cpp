// The listing of compressed files: each file of a concatenation is a part with its kind,
// blocks, exact sizes and settings, found without restoring anything; a fault ends the listing
// with the status that decoding would end with, after the parts before it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks_support.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/listing.h"
#include "container/run.h"
#include "format/container.h"
#include "support/generate.h"
#include "support/memory_run.h"

namespace tavik {
namespace {

using testing::Bytes;

// Returns only the compressed container. Options other than the block size and the letters keep
// their defaults, on which the order and memory checks below rely.
Bytes inBlocks(const Bytes& input, uint32_t blockSize, bool utf8Letters = false) {
  BlockOptions blocks;
  blocks.blockSize = blockSize;
  blocks.utf8Letters = utf8Letters;
  return testing::compressedInBlocks(input, blocks).output;
}

// Takes pointers because an initializer list of Bytes would copy each part first. Nothing is put
// between the parts.
Bytes joined(std::initializer_list<const Bytes*> parts) {
  Bytes all;
  for (const Bytes* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

// What a test expects of a part.
struct ExpectedPart {
  // False for a single stream, which the cases expect to count as one block with none stored, even
  // when it holds noise.
  bool container;
  uint64_t blocks;
  // Stored blocks are also counted in `blocks`. They have no settings, so the counts in
  // `settingsBlocks` add up to blocks - stored: 3 - 1 = 2 for the mixed container.
  uint64_t stored;
  uint64_t compressed;
  uint64_t original;
  std::vector<uint64_t> settingsBlocks;  // the blocks of each distinct combination
  bool textMode = false;                 // of the first combination
  bool letters = false;                  // of the first combination
};

struct ListingCase {
  const char* name;
  Bytes file;
  std::vector<ExpectedPart> parts;
  Status status;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
// would dump the raw bytes of the case.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kBlock = 1 << 16;

// The inputs are compressed once, on the first call; the reference stays valid for the rest of the
// run.
const std::vector<ListingCase>& listingCases() {
  static const std::vector<ListingCase> cases = [] {
    // The cases take 2 * kBlock = 131072 bytes from the front of this, so it must not become
    // shorter than that.
    const Bytes prose = testing::makeProse(150000, {});
    const Bytes stream = testing::compressInMemory(prose, Options{});
    // Text, then noise: two coded blocks in text mode and a stored one.
    Bytes mixed = Bytes(prose.begin(), prose.begin() + 2 * kBlock);
    const Bytes tail = testing::randomBytes(kBlock, 1);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    const Bytes container = inBlocks(mixed, kBlock);
    // Same input and block size as `container`, but written as if from a pipe. Its expected length
    // is its own, so the two files need not be equal in size.
    const Bytes piped = [&] {
      BlockOptions blocks;
      blocks.blockSize = kBlock;
      return testing::compressedInBlocks(mixed, blocks, true).output;
    }();
    // Greek in UTF-8, coded as letters, then ASCII prose, which is not.
    const std::string line =
        testing::utf8Of(U"Ἐν ἀρχῇ ἦν ὁ λόγος, καὶ ὁ λόγος ἦν πρὸς τὸν θεόν.\n");
    // Lines are added only while they fit into 65536 bytes, so the Greek fills nearly all of the
    // first block and a few bytes of prose complete it. With 65536 bytes of prose the whole is
    // over one block and at most two, which gives the two combinations {1, 1}.
    Bytes utf8;
    while (utf8.size() + line.size() <= kBlock) utf8.insert(utf8.end(), line.begin(), line.end());
    utf8.insert(utf8.end(), prose.begin(), prose.begin() + kBlock);
    const Bytes letters = inBlocks(utf8, kBlock, true);
    const Bytes binary = testing::compressInMemory(testing::randomBytes(5000, 2), Options{});
    Bytes flipped = stream;
    // One bit in the middle of the coded data has to end as corrupt, whereas the flip in byte 2
    // below leaves data that decodes but fails its check.
    flipped[stream.size() / 2] ^= 0x01;
    Bytes otherCrc = stream;
    otherCrc[2] ^= 0x01;
    Bytes memberHeader = container;
    // The first member is a coded text block, so this changes the model named in that member's own
    // header and leaves the container's header as it was.
    memberHeader[kContainerHeaderSize + kMemberPrefixSize + 8] = 0x0F;  // memory index 15
    Bytes storedCheck = container;
    // The noise is the last block, so the byte just before the end mark belongs to the stored
    // member.
    storedCheck[storedCheck.size() - kEndMarkSize - 1] ^= 0x01;
    const Bytes cut(container.begin(), container.end() - 1);
    const uint64_t containerBytes = container.size();
    // Parts are expected only up to the fault: a damaged first file leaves none, while a cut
    // container after a stream still leaves the stream. An empty input counts as corrupt.
    return std::vector<ListingCase>{
        {"stream", stream, {{false, 1, 0, stream.size(), prose.size(), {1}, true}}, Status::kOk},
        {"container",
         container,
         {{true, 3, 1, containerBytes, mixed.size(), {2}, true}},
         Status::kOk},
        {"container from a pipe",
         piped,
         {{true, 3, 1, piped.size(), mixed.size(), {2}, true}},
         Status::kOk},
        {"letters",
         letters,
         {{true, 2, 0, letters.size(), utf8.size(), {1, 1}, false, true}},
         Status::kOk},
        {"concatenation",
         joined({&stream, &container, &binary}),
         {{false, 1, 0, stream.size(), prose.size(), {1}, true},
          {true, 3, 1, containerBytes, mixed.size(), {2}, true},
          {false, 1, 0, binary.size(), 5000, {1}}},
         Status::kOk},
        {"damaged stream", flipped, {}, Status::kCorrupt},
        {"stream failing its check", otherCrc, {}, Status::kCrcMismatch},
        {"member header naming no model", memberHeader, {}, Status::kUnknownModel},
        // A stored member's check counts in the end mark's CRC-32 of the whole input.
        {"stored member's check", storedCheck, {}, Status::kCorrupt},
        {"cut container after a stream",
         joined({&stream, &cut}),
         {{false, 1, 0, stream.size(), prose.size(), {1}, true}},
         Status::kCorrupt},
        {"bytes after a file",
         joined({&binary, &prose}),
         {{false, 1, 0, binary.size(), 5000, {1}}},
         Status::kCorrupt},
        {"nothing", {}, {}, Status::kCorrupt},
    };
  }();
  return cases;
}

class Listings : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listings, PartsAndTheirFigures) {
  const ListingCase& c = GetParam();
  for (bool fromPipe : {false, true}) {
    SCOPED_TRACE(fromPipe ? "from a pipe" : "from memory");
    // Made anew for each pass, since listing reads the input to its end or to the fault.
    testing::RunInput in(c.file);
    const Listing listing = listCompressed(in.stream(fromPipe), in.workspace);
    EXPECT_EQ(listing.status, c.status);
    // An ASSERT, like the one on the settings below, because the loop after it indexes both
    // vectors with the same counter.
    ASSERT_EQ(listing.parts.size(), c.parts.size());
    for (size_t k = 0; k < c.parts.size(); ++k) {
      const ListedPart& got = listing.parts[k];
      const ExpectedPart& want = c.parts[k];
      EXPECT_EQ(got.container, want.container) << k;
      EXPECT_EQ(got.blocks, want.blocks) << k;
      EXPECT_EQ(got.storedBlocks, want.stored) << k;
      EXPECT_EQ(got.compressedLength, want.compressed) << k;
      EXPECT_EQ(got.originalLength, want.original) << k;
      ASSERT_EQ(got.settings.size(), want.settingsBlocks.size()) << k;
      for (size_t i = 0; i < got.settings.size(); ++i) {
        EXPECT_EQ(got.settings[i].blocks, want.settingsBlocks[i]) << k;
        EXPECT_EQ(got.settings[i].settings.order, 5) << k;
        EXPECT_EQ(got.settings[i].settings.memoryMb(), 20) << k;
      }
      // Combinations are compared in the order of their first block, so entry 0 of the letters
      // case is the Greek one. The guard avoids reading entry 0 of a part without settings.
      if (!got.settings.empty()) {
        EXPECT_EQ(got.settings[0].settings.textMode, want.textMode) << k;
        EXPECT_EQ(got.settings[0].letters, want.letters) << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Listings, ::testing::ValuesIn(listingCases()),
                         [](const ::testing::TestParamInfo<ListingCase>& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so
                           // "container from a pipe" becomes container_from_a_pipe. Case names
                           // must stay distinct after this replacement.
                           for (char ch : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace tavik
