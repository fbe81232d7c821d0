/*
 * Turns stream settings into the first 10 to 12 bytes of a compressed file and back. Writing takes
 * three calls in order: writeHeaderStart() puts placeholders, writeHeaderModes() adds the flags,
 * and patchHeader() overwrites the placeholders at the finish. Reading goes through parseHeader(),
 * which works on plain bytes and returns a status; readHeader() wraps it for a stream and throws
 * instead. The bit layouts in the writing functions and the parser mirror each other and must
 * change together.
 */
#include "format/header.h"

#include <array>
#include <cassert>
#include <cstdint>

#include "common/error.h"

namespace tavik {

uint8_t modelByteOf(const StreamSettings& s) {
  assert(s.order >= 4 && s.order <= 7 && s.pseudoOrder >= 0 && s.pseudoOrder <= 2 &&
         (s.pseudoOrder == 0 || s.order == 7) && s.memoryIndex >= 0 && s.memoryIndex <= 8);
  // Order 7, pseudoOrder 2 and memoryIndex 5 give 0xC0 | 0x20 | 0x05 = 0xE5.
  return static_cast<uint8_t>((s.order - 4) << 6 | s.pseudoOrder << 4 | s.memoryIndex);
}

uint8_t modeFlagsOf(const StreamSettings& s) {
  assert(s.rleThreshold == 0 || s.rleThreshold == 3 || s.rleThreshold == 4);
  assert(!(s.textMode && s.e8));
  uint8_t flags = 0;
  if (s.textMode) flags |= 0x80;
  // The bits do not follow the size of the threshold: 3 sets the higher one, 4 the lower. Text
  // mode with threshold 4 and smart interleaving gives 0x80 | 0x20 | 0x08 = 0xA8.
  if (s.rleThreshold != 0) flags |= s.rleThreshold == 3 ? 0x40 : 0x20;
  if (s.e8) flags |= 0x10;
  if (s.interleaving != Interleaving::kOff)
    flags |= s.interleaving == Interleaving::kForced ? 0x04 : 0x08;
  return flags;
}

namespace {

// The CRC and the coded length as the header stores them, little-endian.
std::array<uint8_t, 6> finishFields(uint16_t crc, uint32_t codedLength) {
  return {static_cast<uint8_t>(crc),          static_cast<uint8_t>(crc >> 8),
          static_cast<uint8_t>(codedLength),  static_cast<uint8_t>(codedLength >> 8),
          static_cast<uint8_t>(codedLength >> 16), static_cast<uint8_t>(codedLength >> 24)};
}

}  // namespace

void writeHeaderStart(OutputStream& out, const StreamSettings& settings) {
  // parseHeader() refuses lengths above INT32_MAX, and this keeps the placeholder among them.
  static_assert(kUnfinishedLength > INT32_MAX);
  out.write(kStreamSignature);
  out.write(finishFields(0, kUnfinishedLength));
  out.put(modelByteOf(settings));
}

void writeHeaderModes(OutputStream& out, const StreamSettings& settings) {
  out.put(modeFlagsOf(settings));
  if (!settings.textMode) return;
  out.put(settings.text.toByte());
  // The parser expects this byte only when the text flags before it announce reflow, so it is
  // written under the same condition.
  if (settings.text.reflowLines) out.put(static_cast<uint8_t>(settings.lineWidth));
}

void patchHeader(OutputStream& out, uint16_t crc, uint32_t codedLength) {
  out.patch(kHeaderCrcOffset, finishFields(crc, codedLength));
}

Status parseHeader(std::span<const uint8_t> bytes, StoredHeader& header, size_t& size) {
  header = StoredHeader{};
  StreamSettings& s = header.settings;
  size_t at = kHeaderCrcOffset;
  // The next header byte; a file that ends inside the header cannot be decoded.
  const auto next = [&](uint8_t& byte) {
    if (at >= bytes.size()) return false;
    byte = bytes[at++];
    return true;
  };
  uint8_t b[4];
  if (!next(b[0]) || !next(b[1])) return Status::kCorrupt;
  header.storedCrc = static_cast<uint16_t>(b[0] | b[1] << 8);
  for (uint8_t& byte : b)
    if (!next(byte)) return Status::kCorrupt;
  // The top byte is widened before its shift, because as an int a value of 0x80 or more would
  // reach the sign bit. The bytes E8 03 00 00 give 1000.
  const uint32_t length = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  // No finished file holds a longer one; kUnfinishedLength is one of them.
  if (length > INT32_MAX) return Status::kCorrupt;
  header.codedLength = static_cast<int32_t>(length);

  uint8_t model;
  if (!next(model)) return Status::kCorrupt;
  // Two bits cannot name an order outside 4 to 7, so the order needs no test below.
  s.order = (model >> 6) + 4;
  s.pseudoOrder = (model >> 4) & 3;
  s.memoryIndex = model & 15;
  // Such a byte is never written; it has no row in the model's parameter tables.
  if (s.memoryIndex > 8 || s.pseudoOrder == 3) return Status::kUnknownModel;

  uint8_t modes;
  if (!next(modes)) return Status::kCorrupt;
  s.textMode = (modes & 0x80) != 0;
  // Brings bits 6 and 5 down to a number from 0 to 3: 0xA8 gives 1, threshold 4. With both bits
  // set no threshold is named.
  switch (modes >> 5 & 3) {
    case 0: s.rleThreshold = 0; break;
    case 1: s.rleThreshold = 4; break;
    case 2: s.rleThreshold = 3; break;
    default: return Status::kUnknownMode;
  }
  s.e8 = (modes & 0x10) != 0;
  switch (modes >> 2 & 3) {
    case 0: s.interleaving = Interleaving::kOff; break;
    case 1: s.interleaving = Interleaving::kForced; break;
    case 2: s.interleaving = Interleaving::kSmart; break;
    default: return Status::kUnknownMode;
  }
  // Bits 1 and 0 are not looked at.

  if (s.textMode) {
    // The text mode and the e8 transform are never on together, whatever bit 4 says.
    s.e8 = false;
    uint8_t text;
    if (!next(text)) return Status::kCorrupt;
    s.text = TextFlags::fromByte(text);
    if (s.text.reflowLines) {
      uint8_t width;
      if (!next(width)) return Status::kCorrupt;
      s.lineWidth = width;
    }
  }
  size = at;
  return Status::kOk;
}

StoredHeader readHeader(InputStream& in) {
  StoredHeader header;
  size_t size = 0;
  // Peeks at the longest possible header but consumes only the parsed size, so the coded stream
  // begins at the read position. On an error nothing is consumed.
  if (const Status status = parseHeader(in.peek(kMaxHeaderSize), header, size);
      status != Status::kOk)
    throw Error(status);
  in.consume(size);
  return header;
}

bool hasStreamSignature(std::span<const uint8_t> start) {
  return start.size() >= 2 && start[0] == kStreamSignature[0] && start[1] == kStreamSignature[1];
}

}  // namespace tavik
