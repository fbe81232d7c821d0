#pragma once
// The text mode decoder: turns the coded text that the decompression driver produces back
// into the input text. Coded bytes expand into marked text; complete marks are restored
// (capitals, added spaces), and the line reflow is undone as the bytes are written. The CRC is
// kept over exactly the bytes written.
//
// The marked text is restored in pieces: everything up to the last complete mark is restored
// whenever a block ends or the buffer has filled, and only an incomplete tail (at most four
// bytes) waits for the next coded bytes. Restoring is a streaming process, so the output does
// not depend on where the pieces end, and the buffer stays bounded on any input.

#include <array>
#include <cstdint>
#include <vector>

#include "coder/range_coder.h"
#include "format/byte_stream.h"
#include "format/crc16.h"
#include "format/run_settings.h"
#include "text/side_info.h"
#include "text/text_tables.h"

namespace tavik {

class TextDecoder {
 public:
  // Sets up the letter groups named by settings.text and the buffers. Outside the text mode
  // (settings.textMode clear) every byte is written as it comes.
  TextDecoder(OutputStream& output, const RunSettings& settings, Crc16& crc, RangeDecoder& coder);

  // The number of coded-text bytes the driver will deliver (the header's coded length): the
  // block header after the last byte is never read. Without it, a header is read after every
  // block, which on a complete file only decodes the final empty block's header.
  void setCodedLength(int32_t codedLength) { codedLength_ = codedLength; }

  // Set-up with line reflow: starts the range decoder and reads the first block header.
  void readFirstBlockHeader();

  // One byte produced by the driver, in order.
  void acceptCodedByte(uint8_t b);
  // Writes one byte of the restored file (undoing the line reflow) and keeps the CRC.
  void emitTextChar(uint8_t x);
  // End of data: restores what is left, cut-off marks included, and writes the held char.
  void finishMarkedText();

  int32_t pendingMarkedBytes() const { return markedLength_; }

 private:
  struct Expansion {
    uint8_t length;
    std::array<uint8_t, 4> bytes;
  };

  void appendMarked(const Expansion& e);
  void endOfBlock();
  void flushMarkedText() { restoreMarkedText(false); }
  // Restores the marked text; without `final` an incomplete mark at its end is kept waiting.
  void restoreMarkedText(bool final);
  void put(uint8_t x) {
    output_.put(x);
    crc_.update(x);
  }

  OutputStream& output_;
  Crc16& crc_;
  RangeDecoder& coder_;
  const bool textMode_;
  const TextFlags flags_;
  const int lineWidth_;

  GroupCodeMap codeMap_;
  std::array<Expansion, 256> expansion_{};
  SideInfoDecoder side_;

  std::vector<uint8_t> marked_;
  int32_t markedLength_ = 0;
  bool groupEscapePending_ = false;
  int32_t blockRemaining_ = 0;
  int32_t accepted_ = 0;
  int32_t codedLength_ = INT32_MAX;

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
