#pragma once
// The block container: the input cut into blocks, each compressed on its own into a complete
// compressed file (header and stream, see header.h), so that blocks can be coded on several
// threads at once, an input of any length can be held, and both sides work front to back
// through pipes. All multi-byte fields are little-endian.
//
// Header, 18 bytes:
//   offset 0   4 bytes  signature 89 54 4B 42 (no byte of it is "t", the first byte of every
//                       single-stream file, and the first has its high bit set)
//   offset 4   1 byte   version: 2 is written; 1 is still read (below)
//   offset 5   1 byte   container features (a reader refuses bits it does not know):
//                       bit 0  extended model: every member's compressed file is coded with
//                              the extended model that the 4 bytes after the header name
//                              (in place of the model its own header names)
//   offset 6   4 bytes  block size B in bytes, 1 .. 256 MiB: no block is longer
//   offset 10  8 bytes  the input's total length, or FF..FF when it was not known at the start
//                       (an input from a pipe)
// With bit 0, 4 more bytes:
//   offset 18  1 byte   the model's order, 4 .. 64
//   offset 19  1 byte   the model's variant: 0 (a reader refuses others as unknown features)
//   offset 20  2 bytes  the model's memory in MB of 10^6 bytes, 10 .. 4096
// Then the members, one per block in input order:
//   +0         4 bytes  bits 0-30: length L of the compressed file that follows (10 .. 2B + 64 KiB;
//                       a stored block, below, 1 .. B); bit 31: the member carries per-member
//                       data (below)
//   +4         4 bytes  the block's length N, 1 .. B
//   +8         4 bytes  the member's index: 0 for the first, then 1, 2, ... (modulo 2^32), so
//                       that a member moved, repeated or left out is found at the member
//   [+12       1 byte   member features, with bit 31 only, at least one bit set; each set bit
//                       adds its data after this byte, in bit order. A reader refuses bits it
//                       does not know, so a member without them keeps this layout:
//                       bit 0  UTF-8 letters: the compressed file holds the block with each
//                              character beyond ASCII as one byte (text/utf8_letters.h); its
//                              data is the set of those characters, 6 .. 514 bytes
//                              (letter_set.h)
//                       bit 1  stored: in place of a compressed file the member holds the
//                              block as it is (L = N, from 1 byte on), written where its
//                              compressed file would not have been smaller; no data, and
//                              never with bit 0]
//   then       L bytes  the compressed file of the block (with bit 0: of the block's single
//                       bytes, which are fewer than N; with bit 1: the block itself)
//   then       4 bytes  CRC-32 of the block's N original bytes
// End mark, 16 bytes:
//   +0         4 bytes  0 (no member is that short)
//   +4         8 bytes  the input's total length: the sum of the blocks' lengths
//   +12        4 bytes  CRC-32 of the whole input, which the blocks' CRC-32s give
//                       (crc32Combine): a member of another container in the place of one of
//                       this container's is found here at the latest
// The container ends with its end mark; what follows it is another compressed file or nothing.
//
// Version 1 lacks the member index (member features, when present, follow N at +8) and the
// end mark's CRC-32 (it is 12 bytes long).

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
inline constexpr size_t kEndMarkSize = 16;
inline constexpr uint64_t kUnknownTotal = UINT64_MAX;
inline constexpr uint32_t kMaxBlockSize = 256u << 20;
inline constexpr uint32_t kMemberDataBit = 0x80000000u;
inline constexpr uint8_t kMemberLetters = 0x01;
inline constexpr uint8_t kMemberStored = 0x02;
inline constexpr uint8_t kKnownMemberFeatures = kMemberLetters | kMemberStored;

// The longest compressed file a member may hold for blocks of `blockSize` bytes: far above what
// the coder writes for any data (it expands random bytes by well under 1 %), and a bound on what
// a reader buffers for a damaged length field.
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
  // The sum of the block lengths of the members read.
  uint64_t blocksTotal() const { return blocksTotal_; }

 private:
  // Reads a member's check after its compressed file and counts the member.
  Status readCheck(ContainerItem& item);

  InputStream* in_;
  ContainerHeader header_;
  uint64_t blocksTotal_ = 0;
  uint32_t membersRead_ = 0;   // modulo 2^32, as the index
  uint32_t contentCheck_ = 0;  // CRC-32 of the blocks so far (of none: 0)
};

}  // namespace tavik
