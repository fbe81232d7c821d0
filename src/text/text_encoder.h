#pragma once
// The text mode encoder. The compression driver takes its bytes from the coded text, which is
// made block by block in two passes:
//   1. the input is read character by character and turned into marked text: capitals become
//      marks and small letters, spaces are added around some delimiters, soft line ends of
//      text with a regular line width become spaces (with side values), and bytes that collide
//      with the marks are escaped;
//   2. frequent letter groups of the language become single code bytes, and bytes that
//      collide with the codes are escaped.
// The encoder reads the input itself, a buffer at a time, and keeps the CRC over every byte it
// reads.

#include <cstdint>
#include <span>
#include <vector>

#include "coder/range_coder.h"
#include "common/byte_stream.h"
#include "common/crc16.h"
#include "format/stream_settings.h"
#include "text/side_info.h"
#include "text/text_buffers.h"
#include "text/text_tables.h"

namespace tavik {

class TextEncoder {
 public:
  // Sets up the letter groups of the language and variant in settings.text, the buffers (taken
  // from `buffers`) and, with line reflow, the side information. The input stands at its start.
  TextEncoder(InputStream& input, const StreamSettings& settings, Crc16& crc, TextBuffers& buffers);

  // Builds the next block and returns its coded text (valid until the next call), empty when
  // the input is exhausted. The driver calls again when it needs a byte after the last.
  std::span<const uint8_t> fillTextBlock();
  // With line reflow: codes the header of the block just built (also of the final empty
  // block), its length and the side values collected while it was read.
  void writeBlockHeader(RangeEncoder& coder);

  // Progress counters: input characters taken and coded-text bytes produced.
  int32_t textBytesRead() const { return textBytesRead_; }
  int32_t textBytesProduced() const { return textBytesProduced_; }

  // The marked text of the current block, for inspection.
  std::span<const uint8_t> markedText() const { return {marked_.data(), static_cast<size_t>(markedLength_)}; }

 private:
  static constexpr int kEnd = InputStream::kEnd;

  void finishChunk(const uint8_t* chunk, const uint8_t* p);
  void firstPass();
  template <bool kReflow, bool kCrlf>
  void firstPassWith();
  void substituteGroups();

  InputStream& input_;
  Crc16& crc_;
  const TextFlags flags_;
  const int lineWidth_;

  GroupTrie trie_;
  const std::array<bool, 256> codeInUse_;
  SideInfoEncoder side_;

  std::vector<uint8_t>& marked_;
  int32_t markedLength_ = 0;
  std::vector<uint8_t>& coded_;
  int32_t codedLength_ = 0;

  // Line state of the reflow.
  int32_t column_ = 0;
  int32_t overflowSpaces_ = -1;
  int pendingChar_ = kEnd;

  uint8_t prev_ = kLineFeed;
  std::array<uint8_t, 256> run_{};  // a run of capitals

  int32_t textBytesRead_ = 0;
  int32_t textBytesProduced_ = 0;
};

}  // namespace tavik
