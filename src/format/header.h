#pragma once
// The header of a compressed file (all multi-byte fields little-endian):
//
//   offset 0  2 bytes  "tK"
//   offset 2  2 bytes  CRC-16 of the uncompressed input (written at the finish)
//   offset 4  4 bytes  codedLength: bytes fed through the coding pipeline (written at the finish),
//                      at most 2^31 - 1
//   offset 8  1 byte   modelByte: order-4 (bits 7-6), pseudoOrder (5-4), memoryIndex (3-0)
//   offset 9  1 byte   modeFlags: text (7), run coding threshold 3 (6) or 4 (5), e8 (4),
//                      interleaved smart (3) or forced (2)
//   offset 10 1 byte   text flags, only in text mode
//   offset 11 1 byte   line width, only with line reflow
//
// One range-coded stream follows directly; it is empty when codedLength is 0.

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
