#pragma once
// Helpers of the text-mode tests: settings, encoding a text into coded text plus the
// range-coded block headers, and decoding it back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coder/range_coder.h"
#include "common/byte_stream.h"
#include "common/crc16.h"
#include "format/stream_settings.h"
#include "support/generate.h"
#include "text/side_info.h"
#include "text/text_decoder.h"
#include "text/text_encoder.h"

namespace tavik::testing {

// Text settings; `flags` names the set flags by letters:
//   E English, R Russian, 1 variant 1, P padLineFeeds, C crlfLines, S spacedPunctuation,
//   A spaceAfterCapMark, W reflowLines.
inline StreamSettings textSettings(std::string_view flags, int lineWidth = 59) {
  StreamSettings s;
  s.textMode = true;
  for (char c : flags) {
    switch (c) {
      case 'E': s.text.englishText = true; break;
      case 'R': s.text.russianText = true; break;
      case '1': s.text.variant = true; break;
      case 'P': s.text.padLineFeeds = true; break;
      case 'C': s.text.crlfLines = true; break;
      case 'S': s.text.spacedPunctuation = true; break;
      case 'A': s.text.spaceAfterCapMark = true; break;
      case 'W': s.text.reflowLines = true; break;
      default: break;
    }
  }
  s.lineWidth = lineWidth;
  return s;
}

struct Encoded {
  Bytes coded;               // all blocks of coded text, as the driver takes them
  Bytes stream;              // the range coder's output: block headers only
  std::vector<Bytes> marked; // the marked text of each non-empty block
  uint16_t crc = 0;
  int32_t textBytesRead = 0;
  int32_t textBytesProduced = 0;
};

// Runs the encoder the way the compression driver pulls from it, with no model symbols
// between the block headers.
inline Encoded encodeText(InputStream& in, const StreamSettings& settings) {
  OutputStream out;
  RangeEncoder coder(out);
  Crc16 crc;
  TextBuffers buffers;
  TextEncoder encoder(in, settings, crc, buffers);
  Encoded e;
  for (;;) {
    const std::span<const uint8_t> block = encoder.fillTextBlock();
    if (settings.text.reflowLines) encoder.writeBlockHeader(coder);
    if (block.empty()) break;
    e.marked.emplace_back(encoder.markedText().begin(), encoder.markedText().end());
    e.coded.insert(e.coded.end(), block.begin(), block.end());
  }
  coder.flush();
  out.close();
  e.stream = out.bytes();
  e.crc = crc.value();
  e.textBytesRead = encoder.textBytesRead();
  e.textBytesProduced = encoder.textBytesProduced();
  return e;
}

inline Encoded encodeText(const Bytes& input, const StreamSettings& settings) {
  InputStream in(std::span<const uint8_t>(input.data(), input.size()));
  return encodeText(in, settings);
}

struct Decoded {
  Bytes output;
  uint16_t crc = 0;
  uint64_t readsPastEnd = 0;
};

// Hands coded text to the decoder the way the decompression driver does. With line reflow the
// blocks come from the headers in the coder's stream: the first header before the first byte,
// the next one after the last byte of each block while bytes follow; the final empty block's
// header is not read.
inline void feedDecoder(TextDecoder& decoder, RangeDecoder& coder, const Bytes& coded,
                        const StreamSettings& settings) {
  int64_t blockEnd = -1;
  if (settings.text.reflowLines && !coded.empty()) {
    coder.start();
    blockEnd = decoder.readBlockHeader(coder);
  }
  for (size_t i = 0; i < coded.size(); ++i) {
    decoder.acceptCodedByte(coded[i]);
    const auto count = static_cast<int64_t>(i + 1);
    if (count == blockEnd && i + 1 != coded.size()) {
      decoder.restoreAccepted();
      blockEnd = count + decoder.readBlockHeader(coder);
    }
  }
  decoder.finishMarkedText();
}

// Runs the decoder the way the decompression driver feeds it.
inline Decoded decodeText(const Bytes& coded, const Bytes& stream, const StreamSettings& settings) {
  InputStream in(std::span<const uint8_t>(stream.data(), stream.size()));
  RangeDecoder coder(in);
  OutputStream out;
  Crc16 crc;
  TextBuffers buffers;
  TextDecoder decoder(out, settings, crc, buffers);
  feedDecoder(decoder, coder, coded, settings);
  out.close();
  return {out.bytes(), crc.value(), coder.readsPastEnd()};
}

// Coded text without block headers (no line reflow).
inline Bytes decodeCoded(const Bytes& coded, const StreamSettings& settings) {
  return decodeText(coded, {}, settings).output;
}

struct BlockHeader {
  int32_t length = 0;
  Bytes sideValues;
};

// Reads `count` block headers from a stream that holds nothing else.
inline std::vector<BlockHeader> readHeaders(const Bytes& stream, int count) {
  InputStream in(std::span<const uint8_t>(stream.data(), stream.size()));
  RangeDecoder coder(in);
  coder.start();
  std::vector<uint8_t> buffer;
  SideInfoDecoder side(buffer);
  std::vector<BlockHeader> headers;
  for (int i = 0; i < count; ++i) {
    BlockHeader h;
    h.length = side.readBlockHeader(coder);
    while (side.current() != kSideEnd) {
      h.sideValues.push_back(side.current());
      side.advance();
    }
    headers.push_back(h);
  }
  return headers;
}

// Every side value of an encoded text's block headers, in order.
inline Bytes allSideValues(const Encoded& e, const StreamSettings& settings) {
  Bytes values;
  if (!settings.text.reflowLines || e.coded.empty()) return values;
  InputStream in(std::span<const uint8_t>(e.stream.data(), e.stream.size()));
  RangeDecoder coder(in);
  coder.start();
  std::vector<uint8_t> buffer;
  SideInfoDecoder side(buffer);
  for (size_t seen = 0; seen < e.coded.size();) {
    seen += static_cast<size_t>(side.readBlockHeader(coder));
    for (; side.current() != kSideEnd; side.advance()) values.push_back(side.current());
  }
  return values;
}

// Writes block headers, as the encoder does, into a fresh stream.
inline Bytes writeHeaders(const std::vector<BlockHeader>& headers) {
  OutputStream out;
  RangeEncoder coder(out);
  std::vector<uint8_t> buffer;
  SideInfoEncoder side(buffer);
  for (const BlockHeader& h : headers) {
    for (uint8_t v : h.sideValues) side.append(v);
    side.writeBlockHeader(coder, h.length);
  }
  coder.flush();
  out.close();
  return out.bytes();
}

}  // namespace tavik::testing
