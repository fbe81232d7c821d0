#include "format/header.h"

#include "common/error.h"

namespace tavik {

uint8_t modelByteOf(const RunSettings& s) {
  return static_cast<uint8_t>((s.order - 4) << 6 | s.pseudoOrder << 4 | s.memoryIndex);
}

uint8_t modeFlagsOf(const RunSettings& s) {
  uint8_t flags = 0;
  if (s.textMode) flags |= 0x80;
  if (s.rleEnabled) flags |= s.rleThreshold == 3 ? 0x40 : 0x20;
  if (s.e8Enabled) flags |= 0x10;
  if (s.interleaved) flags |= s.interleavedForced ? 0x04 : 0x08;
  return flags;
}

void writeHeaderStart(OutputStream& out, const RunSettings& settings) {
  const uint8_t start[] = {'t', 'K', 0, 0, 0, 0, 0, 0, modelByteOf(settings)};
  out.write(start);
}

void writeHeaderModes(OutputStream& out, const RunSettings& settings) {
  out.put(modeFlagsOf(settings));
  if (!settings.textMode) return;
  out.put(settings.text.toByte());
  if (settings.text.reflowLines) out.put(static_cast<uint8_t>(settings.lineWidth));
}

void patchHeader(OutputStream& out, uint16_t crc, uint32_t codedLength) {
  const uint8_t fields[] = {
      static_cast<uint8_t>(crc),          static_cast<uint8_t>(crc >> 8),
      static_cast<uint8_t>(codedLength),  static_cast<uint8_t>(codedLength >> 8),
      static_cast<uint8_t>(codedLength >> 16), static_cast<uint8_t>(codedLength >> 24)};
  out.patch(kHeaderCrcOffset, fields);
}

namespace {

// A header byte; a file that ends inside the header cannot be decoded.
uint8_t headerByte(InputStream& in) {
  int b = in.get();
  if (b < 0) failCorrupt();
  return static_cast<uint8_t>(b);
}

}  // namespace

StoredHeader readHeader(InputStream& in, RunSettings& settings) {
  StoredHeader header;
  // The signature is not checked: a file with other first bytes is decoded all the same.
  in.seek(kHeaderCrcOffset);
  header.storedCrc = headerByte(in);
  header.storedCrc |= static_cast<uint16_t>(headerByte(in) << 8);
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(headerByte(in)) << (8 * i);
  header.codedLength = static_cast<int32_t>(length);

  uint8_t model = headerByte(in);
  settings.order = (model >> 6) + 4;
  settings.pseudoOrder = (model >> 4) & 3;
  settings.memoryIndex = model & 15;
  // Such a byte is never written; it has no row in the model's parameter tables.
  if (settings.memoryIndex > 8 || settings.pseudoOrder == 3)
    throw Error(Status::kUnknownModel);

  uint8_t modes = headerByte(in);
  settings.textMode = (modes & 0x80) != 0;
  settings.rleThreshold = 3;
  switch (modes >> 5 & 3) {
    case 0: settings.rleEnabled = false; break;
    case 1: settings.rleThreshold = 4; break;
    case 2: break;
    default: throw Error(Status::kUnknownMode);
  }
  if ((modes & 0x10) == 0) settings.e8Enabled = false;
  switch (modes >> 2 & 3) {
    case 0: settings.interleaved = false; break;
    case 1: settings.interleavedForced = true; break;
    case 2: break;
    default: throw Error(Status::kUnknownMode);
  }
  return header;
}

void readTextHeader(InputStream& in, RunSettings& settings) {
  settings.text = TextFlags::fromByte(headerByte(in));
  settings.textModeVariant = settings.text.variant;
  settings.e8Enabled = false;
  if (settings.text.reflowLines) settings.lineWidth = headerByte(in);
}

}  // namespace tavik
