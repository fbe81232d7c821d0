#pragma once
// The text mode decoder: turns the coded text that the decompression driver produces back
// into the input text. Coded bytes expand into marked text; complete marks are restored
// (capitals, added spaces), and the line reflow is undone as the bytes are written. The CRC is
// kept over exactly the bytes written.
//
// Coded bytes are expanded a batch at a time, and the restored bytes go to the output stream
// (and the CRC) a buffer at a time.
//
// The marked text is restored in pieces: everything up to the last complete mark is restored
// whenever a block ends or the buffer has filled, and only an incomplete tail (at most four
// bytes) waits for the next coded bytes. Restoring is a streaming process, so the output does
// not depend on where the pieces end, and the buffer stays bounded on any input.

#include <array>
#include <cstdint>
#include <vector>

#include "coder/range_coder.h"
#include "common/byte_stream.h"
#include "common/crc16.h"
#include "format/stream_settings.h"
#include "text/side_info.h"
#include "text/text_buffers.h"
#include "text/text_tables.h"

namespace tavik {

class TextDecoder {
 public:
  // Sets up the letter groups named by settings.text (the text mode is on) and the buffers
  // (taken from `buffers`).
  TextDecoder(OutputStream& output, const StreamSettings& settings, Crc16& crc,
              TextBuffers& buffers);
  TextDecoder(const TextDecoder&) = delete;  // it points into its own buffers
  TextDecoder& operator=(const TextDecoder&) = delete;

  // One byte produced by the driver, in order. The bytes are collected and expanded in
  // batches of kCodedBatch.
  void acceptCodedByte(uint8_t b) {
    *codedEnd_++ = b;
    if (codedEnd_ == batchEnd_) takeCodedBytes();
  }

  // With line reflow, the blocks, whose boundaries the driver keeps: a block header (the first
  // before the first byte, each next one after the last byte of a block while the data goes
  // on, and the final empty block's after the data) returns the block's length and stores its
  // side values behind those not used yet. At the end of each block but the last the driver
  // calls restoreAccepted() first, so that the side values the block used make room.
  int32_t readBlockHeader(RangeDecoder& coder) { return side_.readBlockHeader(coder); }

  // Restores and writes the text accepted so far, up to the last complete mark: at the end of
  // a block, and after damaged data, when the run ends with what was decoded before it.
  void restoreAccepted();
  // End of data: restores what is left, cut-off marks included, and writes the held char.
  void finishMarkedText();

  // Marked bytes waiting for the rest of a mark (or for the restore); coded bytes of a batch
  // not yet taken are not counted.
  int32_t pendingMarkedBytes() const { return markedLength_; }
  // The restored bytes written to the output so far.
  int64_t bytesWritten() const { return written_; }

 private:
  static constexpr int32_t kCodedBatch = 4096;
  // Marked text grows by at most four bytes per coded byte (an expansion always copies four).
  // It is restored when it holds kTextBlockLimit bytes after a batch, which leaves at most four
  // bytes of an incomplete mark.
  static constexpr int32_t kMarkedBufferSize = kTextBlockLimit + 4 * kCodedBatch + 8;

  struct Expansion {
    std::array<uint8_t, 4> bytes;
    uint8_t length;  // 0 for kGroupEscape
  };

  void takeCodedBytes();
  void expandCodedBytes();
  void flushMarkedText() { restoreMarkedText(false); }
  // Restores the marked text; without `final` an incomplete mark at its end is kept waiting.
  // With `final` the held character is written too.
  void restoreMarkedText(bool final);
  template <bool kReflow>
  void restoreWith(bool final);
  void writeOut(const uint8_t* begin, const uint8_t* end);

  OutputStream& output_;
  Crc16& crc_;
  const TextFlags flags_;
  const int lineWidth_;

  GroupCodeMap codeMap_;
  std::array<Expansion, 256> expansion_{};
  SideInfoDecoder side_;

  // Bytes accepted but not expanded yet: [coded_.data(), codedEnd_); the batch is taken when
  // codedEnd_ reaches batchEnd_, kCodedBatch bytes on.
  std::vector<uint8_t>& coded_;
  uint8_t* codedEnd_ = nullptr;
  const uint8_t* const batchEnd_ = nullptr;
  std::vector<uint8_t>& marked_;
  int32_t markedLength_ = 0;
  std::vector<uint8_t>& restored_;  // restored bytes on their way to the output
  bool groupEscapePending_ = false;
  int64_t written_ = 0;

  // Restore state, carried from one piece to the next.
  bool allCaps_ = false;
  uint8_t lastChar_ = kLineFeed;
  bool lastHeld_ = false;
  uint8_t beforeLast_ = 0;

  // Line state of the reflow.
  int32_t column_ = 0;
  int32_t overflowSpaces_ = -1;
  int lastOut_ = -1;
};

}  // namespace tavik
