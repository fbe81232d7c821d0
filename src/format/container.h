#pragma once
// The block container: the input cut into blocks, each compressed on its own into a complete
// compressed file (header and stream, see header.h), so that blocks can be coded on several
// threads at once, an input of any length can be held, and both sides work front to back
// through pipes. The layout (header, members, member features, end mark, version 1) is in
// doc/format.md ("The block container"); the sizes and bits below are its fields. The end
// mark's CRC-32 is what crc32Combine makes of the members' checks.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/byte_stream.h"
#include "common/error.h"
#include "format/letter_set.h"
#include "format/stream_settings.h"

namespace tavik {

inline constexpr std::array<uint8_t, 4> kContainerSignature = {0x89, 'T', 'K', 'B'};
inline constexpr uint8_t kContainerVersion = 2;
inline constexpr uint8_t kOldestContainerVersion = 1;  // the oldest version a reader reads
inline constexpr size_t kContainerHeaderSize = 18;     // without the extended model's fields
inline constexpr size_t kModelFieldsSize = 4;
inline constexpr size_t kLongestContainerHeader = kContainerHeaderSize + kModelFieldsSize;
inline constexpr uint8_t kContainerExtendedModel = 0x01;
inline constexpr size_t kMemberPrefixSize = 12;  // up to the member features, which are optional
inline constexpr size_t kMemberFeaturesSize = 1;
inline constexpr size_t kMemberCheckSize = 4;  // the CRC-32 after a member's compressed file
// The longest fields before a member's compressed file: the prefix, the member features and the
// longest letter set.
inline constexpr size_t kLongestMemberFields =
    kMemberPrefixSize + kMemberFeaturesSize + kMaxLetterSetBytes;
// The fields of a member that holds its block as it is: the prefix, the features, the check.
inline constexpr size_t kStoredMemberFields =
    kMemberPrefixSize + kMemberFeaturesSize + kMemberCheckSize;
inline constexpr size_t kEndMarkSize = 16;
inline constexpr uint64_t kUnknownTotal = UINT64_MAX;
inline constexpr uint32_t kMaxBlockSize = 256u << 20;
inline constexpr uint32_t kMemberDataBit = 0x80000000u;
inline constexpr uint8_t kMemberLetters = 0x01;
inline constexpr uint8_t kMemberStored = 0x02;
inline constexpr uint8_t kKnownMemberFeatures = kMemberLetters | kMemberStored;

// The longest compressed file a member may hold for blocks of `blockSize` bytes: far above what
// the coder writes for any data (random bytes, which it cannot predict, grow only slightly:
// bench/model-speed.md), and a bound on what a reader buffers for a damaged length field.
constexpr uint64_t maxMemberStream(uint32_t blockSize) { return 2ull * blockSize + 65536; }

// Whether the bytes begin with the container's signature.
bool isContainer(std::span<const uint8_t> start);

struct ContainerHeader {
  uint32_t blockSize = 1u << 20;
  uint64_t totalLength = kUnknownTotal;
  uint8_t version = kContainerVersion;  // the writer writes kContainerVersion only
  ModelChoice model;                    // the extended model of every member, or none

  // The header's length in bytes.
  size_t size() const { return kContainerHeaderSize + (model.extended() ? kModelFieldsSize : 0); }
};

// The length of the container header that `start` begins with (at least kContainerHeaderSize
// bytes of it), by its features.
size_t containerHeaderSize(std::span<const uint8_t> start);

void writeContainerHeader(OutputStream& out, const ContainerHeader& header);
// Member `index` (counted from 0): its prefix, the member features with their data (only when
// `letters` is not empty: the UTF-8 letter feature; with `stored`: the stored feature, and
// `stream` is the block itself), the compressed file and the block's check. Returns the number
// of bytes written.
size_t writeMember(OutputStream& out, uint32_t index, uint32_t blockLength,
                   std::span<const uint8_t> stream, uint32_t check,
                   std::span<const uint32_t> letters = {}, bool stored = false);
// The bytes of a member with a compressed file of `streamLength` bytes and these letters that
// stand in for the block: the compressed file and the letter feature. A block is worth coding
// when this is less than its length.
size_t codedMemberBytes(size_t streamLength, std::span<const uint32_t> letters);
// `contentCheck`: the CRC-32 of all the blocks, in order.
void writeEndMark(OutputStream& out, uint64_t totalLength, uint32_t contentCheck);

struct ContainerItem {
  bool endMark = false;
  // A member's fields (the end mark leaves them as they were).
  uint32_t blockLength = 0;
  uint8_t features = 0;
  std::vector<uint32_t> letters;  // with kMemberLetters: the block's letters, ascending
  uint32_t streamLength = 0;      // of the compressed file
  std::vector<uint8_t> stream;    // the compressed file
  uint32_t check = 0;           // CRC-32 of the block

  // The member holds the block as it is (L = N), not a compressed file.
  bool stored() const { return (features & kMemberStored) != 0; }
};

// Reads a container front to back, of either version. Every field has its own check; a
// malformed or cut container gives kCorrupt (kUnknownFeature for a version or feature this
// reader does not know). Only a read error of the source throws (InputStream). Memory stays
// within one member's stream, which the block size bounds.
//
// The stored checks of the members are taken as the blocks' CRC-32s: the caller compares each
// restored block with its check, and the reader combines them into the whole input's CRC-32,
// which the end mark of version 2 must hold.
class ContainerReader {
 public:
  explicit ContainerReader(InputStream& in) : in_(&in) {}
  // Reads on from another stream (a reader of pushed bytes gives it each piece as it comes).
  void setInput(InputStream& in) { in_ = &in; }

  Status readHeader();
  const ContainerHeader& header() const { return header_; }
  // The next member, or the end mark (item.endMark), after readHeader.
  Status readItem(ContainerItem& item);
  // The fields of the next member before its compressed file (all but `stream` and `check`),
  // or the whole end mark; readStreamAndCheck() reads the rest of a member. readItem() is
  // these two.
  Status readPrefix(ContainerItem& item);
  Status readStreamAndCheck(ContainerItem& item);
  // As readStreamAndCheck(), but steps over the compressed file (a seek where the input can):
  // for readers of the structure alone. `stream` is left empty.
  Status skipStreamAndCheck(ContainerItem& item);
  // Reads a member's check after its compressed file, which a reader of pushed bytes collects
  // into `stream` itself, and counts the member.
  Status readCheck(ContainerItem& item);
  // The sum of the block lengths of the members read.
  uint64_t blocksTotal() const { return blocksTotal_; }

 private:
  InputStream* in_;
  ContainerHeader header_;
  uint64_t blocksTotal_ = 0;
  uint32_t membersRead_ = 0;   // modulo 2^32, as the index
  uint32_t contentCheck_ = 0;  // CRC-32 of the blocks so far (of none: 0)
};

}  // namespace tavik
