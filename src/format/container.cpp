/*
 * Writes and reads a container front to back: a header, members that carry one block each, and an
 * end mark. The writing functions lay out little-endian fields in fixed arrays and state their
 * preconditions by assert. ContainerReader passes the fields through small check functions as they
 * arrive. Its calls have an order: readHeader() first, then for each member readPrefix() and one
 * of the calls that finish in readCheck(). That last step moves the running total, the member
 * count and the combined CRC-32, against which later prefixes and the end mark are checked.
 */
#include "format/container.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

#include "common/crc32.h"
#include "format/header.h"

namespace tavik {

namespace {

// The caller keeps at + width within N, and value bits above `width` bytes are dropped without
// notice. The block size 0x00100000 in four bytes becomes 00 00 10 00.
template <size_t N> void putLittleEndian(std::array<uint8_t, N>& bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads `width` bytes as a little-endian number; false when the input ends first.
bool readField(InputStream& in, int width, uint64_t& value) {
  // Cleared first because the bytes are or-ed in. After a false return the value holds just the
  // bytes that came, so callers must not use it.
  value = 0;
  for (int i = 0; i < width; ++i) {
    const int b = in.get();
    if (b == InputStream::kEnd) return false;
    value |= static_cast<uint64_t>(b) << (8 * i);
  }
  return true;
}

// The checks of the fields, one each.
Status checkSignature(std::span<const uint8_t> bytes) {
  return isContainer(bytes) ? Status::kOk : Status::kCorrupt;
}
Status checkVersion(uint64_t version) {
  // Version 0 and versions above the newest give kUnknownFeature, not kCorrupt: the file may be
  // intact but made for another reader.
  return version >= kOldestContainerVersion && version <= kContainerVersion
             ? Status::kOk
             : Status::kUnknownFeature;
}
Status checkContainerFeatures(uint64_t features) {
  return (features & ~uint64_t{kContainerExtendedModel}) == 0 ? Status::kOk
                                                              : Status::kUnknownFeature;
}
constexpr int kLowestModelOrder = ModelChoice::kLowestOrder;
constexpr int kHighestModelOrder = ModelChoice::kHighestOrder;
constexpr int kLeastModelMb = ModelChoice::kLeastMb, kMostModelMb = ModelChoice::kMostMb;
Status checkBlockSize(uint64_t size) {
  return size >= 1 && size <= kMaxBlockSize ? Status::kOk : Status::kCorrupt;
}
// A known total leaves room for the end mark's sum; 2^63 bytes is far beyond any input.
Status checkTotalLength(uint64_t total) {
  return total == kUnknownTotal || total < (uint64_t{1} << 63) ? Status::kOk : Status::kCorrupt;
}
// A compressed file is at least a header long; a member with features may hold its block as it
// is (checkMemberForm).
Status checkStreamLength(uint64_t length, uint32_t blockSize, bool withFeatures) {
  // This is a first bound, taken before the features byte is read. Once the features are known,
  // checkMemberForm() raises it again for a member that is not stored.
  const uint64_t shortest = withFeatures ? 1 : kBaseHeaderSize;
  return length >= shortest && length <= maxMemberStream(blockSize) ? Status::kOk
                                                                    : Status::kCorrupt;
}
// A block is never empty and never longer than the block size, and the blocks together never
// exceed a known total.
Status checkBlockLength(uint64_t length, const ContainerHeader& header, uint64_t totalBefore) {
  if (length < 1 || length > header.blockSize) return Status::kCorrupt;
  // The subtraction cannot wrap: each earlier block passed this same test, so totalBefore is at
  // most the known total. With a total of 10 and blocks of 4 and 4 read, 2 remain, and a length of
  // 3 is refused even though the block size allows it.
  if (header.totalLength != kUnknownTotal && length > header.totalLength - totalBefore)
    return Status::kCorrupt;
  return Status::kOk;
}
Status checkMemberFeatures(uint64_t features) {
  if (features == 0) return Status::kCorrupt;  // the data bit promises at least one feature
  return (features & ~uint64_t{kKnownMemberFeatures}) == 0 ? Status::kOk : Status::kUnknownFeature;
}
// A stored block is the whole member, without letters; any other member holds a compressed file.
Status checkMemberForm(uint64_t features, uint64_t streamLength, uint64_t blockLength) {
  // For a stored block the two lengths describe the same bytes, so they must agree. Letters would
  // mean the stream is a mapped form of the block, which contradicts storing it unchanged.
  if (features & kMemberStored)
    return streamLength == blockLength && !(features & kMemberLetters) ? Status::kOk
                                                                       : Status::kCorrupt;
  return streamLength >= kBaseHeaderSize ? Status::kOk : Status::kCorrupt;
}
// Members come in the order they were written, each once.
Status checkMemberIndex(uint64_t index, uint32_t expected) {
  return index == expected ? Status::kOk : Status::kCorrupt;
}
Status checkEndTotal(uint64_t total, const ContainerHeader& header, uint64_t blocksTotal) {
  // The sum must match in any case. The comparison with the header below also catches an input
  // that ends early at a well-formed end mark, which checkBlockLength() cannot see because it
  // limits the sum from above only.
  if (total != blocksTotal) return Status::kCorrupt;
  if (header.totalLength != kUnknownTotal && total != header.totalLength) return Status::kCorrupt;
  return Status::kOk;
}
Status checkContentCheck(uint64_t stored, uint32_t combined) {
  return stored == combined ? Status::kOk : Status::kCorrupt;
}

// Reads `length` bytes into `into`, growing it as the bytes arrive, so that a damaged length
// costs no more memory than the input holds.
Status readBytes(InputStream& in, uint64_t length, std::vector<uint8_t>& into) {
  into.clear();
  while (into.size() < length) {
    const std::span<const uint8_t> buffered = in.available();
    if (buffered.empty()) return Status::kCorrupt;
    // Takes no more than the member still needs, since the buffered bytes may run on into the
    // check and the next member. The minimum is formed in 64 bits, before the cast to size_t.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(buffered.size(), length - into.size()));
    into.insert(into.end(), buffered.begin(), buffered.begin() + static_cast<ptrdiff_t>(take));
    in.consume(take);
  }
  return Status::kOk;
}

// The letter feature's data: a valid set of letters, of which the stream is the single bytes.
Status readLetters(InputStream& in, std::vector<uint32_t>& letters) {
  // The set has no length field of its own, so the longest possible one is peeked at without
  // consuming it. readLetterSet() moves `rest` past what it used.
  const std::span<const uint8_t> start = in.peek(kMaxLetterSetBytes);
  std::span<const uint8_t> rest = start;
  std::optional<std::vector<uint32_t>> set = readLetterSet(rest);
  if (!set) return Status::kCorrupt;
  // Consumes just the bytes of the set. If 514 bytes were peeked at and 494 are left in `rest`, 20
  // are consumed and the stream starts at the next one.
  in.consume(start.size() - rest.size());
  letters = std::move(*set);
  return Status::kOk;
}

}  // namespace

bool isContainer(std::span<const uint8_t> start) {
  return start.size() >= kContainerSignature.size() &&
         std::equal(kContainerSignature.begin(), kContainerSignature.end(), start.begin());
}

void writeContainerHeader(OutputStream& out, const ContainerHeader& header) {
  assert(checkBlockSize(header.blockSize) == Status::kOk && header.version == kContainerVersion);
  std::array<uint8_t, kContainerHeaderSize> bytes{};
  std::copy(kContainerSignature.begin(), kContainerSignature.end(), bytes.begin());
  bytes[4] = kContainerVersion;
  // This bit announces the four model fields after the fixed part, so it must agree with the
  // condition that writes them below; otherwise a reader would take the first member for model
  // fields, or the reverse.
  bytes[5] = header.model.extended() ? kContainerExtendedModel : 0;
  putLittleEndian(bytes, 6, header.blockSize, 4);
  putLittleEndian(bytes, 10, header.totalLength, 8);
  out.write(bytes);
  if (header.model.extended()) {
    assert(header.model.order >= kLowestModelOrder && header.model.order <= kHighestModelOrder &&
           header.model.memoryMb >= kLeastModelMb && header.model.memoryMb <= kMostModelMb);
    std::array<uint8_t, kModelFieldsSize> model{};
    model[0] = static_cast<uint8_t>(header.model.order);
    model[1] = static_cast<uint8_t>(header.model.variant);
    putLittleEndian(model, 2, static_cast<uint64_t>(header.model.memoryMb), 2);
    out.write(model);
  }
}

size_t containerHeaderSize(std::span<const uint8_t> start) {
  // A start too short to hold the features byte at offset 5 gives the length without model fields.
  // The signature is not looked at here.
  return start.size() > 5 && (start[5] & kContainerExtendedModel) != 0 ? kLongestContainerHeader
                                                                       : kContainerHeaderSize;
}

size_t writeMember(OutputStream& out, uint32_t index, uint32_t blockLength,
                   std::span<const uint8_t> stream, uint32_t check,
                   std::span<const uint32_t> letters, bool stored) {
  // The stream length shares its 32-bit word with kMemberDataBit, so it must stay below 2^31. The
  // reader's own limit is lower: for the largest block size maxMemberStream() gives 536936448.
  assert(blockLength >= 1 && stream.size() < kMemberDataBit);
  assert(stored ? stream.size() == blockLength && letters.empty()
                : stream.size() >= kBaseHeaderSize);
  const bool withFeatures = stored || !letters.empty();
  std::array<uint8_t, kMemberPrefixSize> prefix{};
  // The top bit says that a features byte follows the prefix. A plain member of 100 stream bytes
  // starts with 64 00 00 00, one with features with 64 00 00 80.
  putLittleEndian(prefix, 0, stream.size() | (withFeatures ? kMemberDataBit : 0), 4);
  putLittleEndian(prefix, 4, blockLength, 4);
  putLittleEndian(prefix, 8, index, 4);
  out.write(prefix);
  std::vector<uint8_t> data;  // the member features and their data
  // At most one features byte is written, because a stored member has no letters. For a plain
  // member `data` stays empty and the stream follows the prefix directly.
  if (stored) data.push_back(kMemberStored);
  if (!letters.empty()) {
    data.push_back(kMemberLetters);
    writeLetterSet(letters, data);
  }
  out.write(data);
  out.write(stream);
  std::array<uint8_t, 4> crc{};
  putLittleEndian(crc, 0, check, 4);
  out.write(crc);
  return prefix.size() + data.size() + stream.size() + crc.size();
}

size_t codedMemberBytes(size_t streamLength, std::span<const uint32_t> letters) {
  // The prefix and the check are left out of the count, as a member has them in either form. With
  // letters, the set is encoded into a scratch vector just to learn its size.
  if (letters.empty()) return streamLength;
  std::vector<uint8_t> data{kMemberLetters};
  writeLetterSet(letters, data);
  return data.size() + streamLength;
}

void writeEndMark(OutputStream& out, uint64_t totalLength, uint32_t contentCheck) {
  // The first four bytes stay zero, and that zero word is what readPrefix() recognises as the end
  // mark. It cannot be confused with a member, whose stream is at least one byte long.
  std::array<uint8_t, kEndMarkSize> bytes{};
  putLittleEndian(bytes, 4, totalLength, 8);
  putLittleEndian(bytes, 12, contentCheck, 4);
  out.write(bytes);
}

Status ContainerReader::readHeader() {
  std::array<uint8_t, kContainerSignature.size()> signature{};
  for (uint8_t& b : signature) {
    const int got = in_->get();
    if (got == InputStream::kEnd) return Status::kCorrupt;
    b = static_cast<uint8_t>(got);
  }
  uint64_t version, features, blockSize, total;
  if (Status s = checkSignature(signature); s != Status::kOk) return s;
  if (!readField(*in_, 1, version)) return Status::kCorrupt;
  if (Status s = checkVersion(version); s != Status::kOk) return s;
  if (!readField(*in_, 1, features)) return Status::kCorrupt;
  if (Status s = checkContainerFeatures(features); s != Status::kOk) return s;
  if (!readField(*in_, 4, blockSize)) return Status::kCorrupt;
  if (Status s = checkBlockSize(blockSize); s != Status::kOk) return s;
  if (!readField(*in_, 8, total)) return Status::kCorrupt;
  if (Status s = checkTotalLength(total); s != Status::kOk) return s;
  // The base fields reach header_ only after all of them have passed. The model fields are read
  // later, so a failure there leaves the new base fields with an empty model.
  header_.blockSize = static_cast<uint32_t>(blockSize);
  header_.totalLength = total;
  header_.version = static_cast<uint8_t>(version);
  header_.model = {};
  if ((features & kContainerExtendedModel) != 0) {
    uint64_t order, variant, memoryMb;
    if (!readField(*in_, 1, order) || !readField(*in_, 1, variant) || !readField(*in_, 2, memoryMb))
      return Status::kCorrupt;
    // Tested before the ranges, so an unknown variant is reported as an unknown feature even when
    // the order or memory would not fit the known limits.
    if (variant > ModelChoice::kNewestVariant) return Status::kUnknownFeature;
    if (order < kLowestModelOrder || order > kHighestModelOrder || memoryMb < kLeastModelMb ||
        memoryMb > kMostModelMb)
      return Status::kCorrupt;
    header_.model = {static_cast<int>(order), static_cast<int>(memoryMb),
                     static_cast<int>(variant)};
  }
  return Status::kOk;
}

Status ContainerReader::readItem(ContainerItem& item) {
  if (Status s = readPrefix(item); s != Status::kOk || item.endMark) return s;
  return readStreamAndCheck(item);
}

Status ContainerReader::readPrefix(ContainerItem& item) {
  // Version 1 has neither the member index nor the content check: its prefix is 8 bytes and its
  // end mark 12, against 12 and 16 in version 2. Both reads must follow this flag to stay in step
  // with the input.
  const bool indexed = header_.version >= 2;
  uint64_t word;
  if (!readField(*in_, 4, word)) return Status::kCorrupt;
  if (word == 0) {
    uint64_t total;
    if (!readField(*in_, 8, total)) return Status::kCorrupt;
    if (Status s = checkEndTotal(total, header_, blocksTotal_); s != Status::kOk) return s;
    if (indexed) {
      uint64_t contentCheck;
      if (!readField(*in_, 4, contentCheck)) return Status::kCorrupt;
      if (Status s = checkContentCheck(contentCheck, contentCheck_); s != Status::kOk) return s;
    }
    item.endMark = true;
    return Status::kOk;
  }
  // A word of 0x80000000 is not the end mark but a member with features and length 0, which
  // checkStreamLength() refuses.
  const uint64_t streamLength = word & ~uint64_t{kMemberDataBit};
  const bool withFeatures = (word & kMemberDataBit) != 0;
  if (Status s = checkStreamLength(streamLength, header_.blockSize, withFeatures); s != Status::kOk)
    return s;
  uint64_t blockLength;
  if (!readField(*in_, 4, blockLength)) return Status::kCorrupt;
  if (Status s = checkBlockLength(blockLength, header_, blocksTotal_); s != Status::kOk) return s;
  if (indexed) {
    uint64_t index;
    if (!readField(*in_, 4, index)) return Status::kCorrupt;
    if (Status s = checkMemberIndex(index, membersRead_); s != Status::kOk) return s;
  }
  uint64_t features = 0;
  if (withFeatures) {
    if (!readField(*in_, 1, features)) return Status::kCorrupt;
    if (Status s = checkMemberFeatures(features); s != Status::kOk) return s;
  }
  if (Status s = checkMemberForm(features, streamLength, blockLength); s != Status::kOk) return s;
  // Callers may reuse one item for many members, so letters of the member before must not remain
  // when this one has none.
  item.letters.clear();
  if (features & kMemberLetters) {
    if (Status s = readLetters(*in_, item.letters); s != Status::kOk) return s;
  }
  // These fields are set once the whole prefix has passed; readItem() relies on endMark being
  // reset here. The reader's counters do not move until readCheck().
  item.endMark = false;
  item.blockLength = static_cast<uint32_t>(blockLength);
  item.features = static_cast<uint8_t>(features);
  item.streamLength = static_cast<uint32_t>(streamLength);
  return Status::kOk;
}

Status ContainerReader::readStreamAndCheck(ContainerItem& item) {
  if (Status s = readBytes(*in_, item.streamLength, item.stream); s != Status::kOk) return s;
  return readCheck(item);
}

Status ContainerReader::skipStreamAndCheck(ContainerItem& item) {
  item.stream.clear();
  const int64_t end = in_->position() + item.streamLength;
  in_->seek(end);
  // The position is compared because the length comes from the input and may point past its end.
  if (in_->position() != end) return Status::kCorrupt;  // the input ends inside the member
  return readCheck(item);
}

Status ContainerReader::readCheck(ContainerItem& item) {
  uint64_t check;
  if (!readField(*in_, 4, check)) return Status::kCorrupt;
  item.check = static_cast<uint32_t>(check);
  // Reached only when the check was read in full, so a cut member is not counted. The block length
  // must still be the one from readPrefix(): it enters both the total and the CRC combination,
  // where it tells how far the earlier CRC is shifted. The order of members matters for the same
  // reason.
  blocksTotal_ += item.blockLength;
  contentCheck_ = crc32Combine(contentCheck_, item.check, item.blockLength);
  ++membersRead_;
  return Status::kOk;
}

}  // namespace tavik
