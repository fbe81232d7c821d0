#pragma once
// The header of a compressed file (10 to 12 bytes) and the stream that follows it: the layout,
// field by field, is in doc/format.md ("A single stream"). The names here: codedLength is the
// number of bytes fed through the coding pipeline (offset 4), modelByte (offset 8) holds the
// order, pseudoOrder and memoryIndex of StreamSettings, modeFlags (offset 9) the modes, and the
// CRC-16 and codedLength are filled in at the finish.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/byte_stream.h"
#include "common/error.h"
#include "format/stream_settings.h"

namespace tavik {

inline constexpr int kHeaderCrcOffset = 2;
inline constexpr int kBaseHeaderSize = 10;
inline constexpr int kMaxHeaderSize = 12;
inline constexpr uint8_t kStreamSignature[] = {'t', 'K'};
// The coded length that a header holds until the finish fills in the real one: beyond the
// format's limit, so the reader refuses it as corrupt data. A file whose run never finished
// (killed outright, or cut off by a crash of the machine) cannot pass for the finished file
// of an empty input.
inline constexpr uint32_t kUnfinishedLength = 0xFFFFFFFF;

uint8_t modelByteOf(const StreamSettings& settings);
uint8_t modeFlagsOf(const StreamSettings& settings);

// Writes the signature, a CRC of 0 and kUnfinishedLength in place of the fields that the finish
// fills in, and the model byte (the mode flags follow once the text mode is set up).
void writeHeaderStart(OutputStream& out, const StreamSettings& settings);
// Writes the mode flags and, in text mode, the text flags and the line width.
void writeHeaderModes(OutputStream& out, const StreamSettings& settings);
// Fills in the CRC and the coded length at the finish.
void patchHeader(OutputStream& out, uint16_t crc, uint32_t codedLength);

struct StoredHeader {
  StreamSettings settings;
  uint16_t storedCrc = 0;
  int32_t codedLength = 0;
};

// The header at the start of `bytes`, field by field: kOk with its fields and its size (10 to
// 12 bytes), or the status for a header that is cut short or holds a coded length beyond
// 2^31 - 1 (kCorrupt), or that names no model (kUnknownModel) or no combination of modes
// (kUnknownMode, the run-coding bits tested first), whichever field comes first. The
// signature is not checked: a file with other first bytes is decoded all the same.
Status parseHeader(std::span<const uint8_t> bytes, StoredHeader& header, size_t& size);
// Reads the header from the read position on; throws Error with parseHeader's status.
StoredHeader readHeader(InputStream& in);
// Whether the bytes begin with the signature "tK".
bool hasStreamSignature(std::span<const uint8_t> start);

}  // namespace tavik
