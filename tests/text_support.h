#pragma once
// Helpers of the text-mode tests: settings, encoding a text into coded text plus the
// range-coded block headers, decoding it back, and generated English and Russian texts.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "coder/range_coder.h"
#include "common/byte_stream.h"
#include "common/crc16.h"
#include "format/stream_settings.h"
#include "text/side_info.h"
#include "text/text_decoder.h"
#include "text/text_encoder.h"

namespace tavik::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string stringOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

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
  while (!encoder.fillTextBlock(coder, static_cast<int32_t>(e.coded.size()))) {
    e.marked.emplace_back(encoder.markedText().begin(), encoder.markedText().end());
    while (!encoder.blockExhausted()) e.coded.push_back(encoder.next());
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

// Runs the decoder the way the decompression driver feeds it.
inline Decoded decodeText(const Bytes& coded, const Bytes& stream, const StreamSettings& settings) {
  InputStream in(std::span<const uint8_t>(stream.data(), stream.size()));
  RangeDecoder coder(in);
  OutputStream out;
  Crc16 crc;
  TextBuffers buffers;
  TextDecoder decoder(out, settings, crc, coder, buffers);
  decoder.setCodedLength(static_cast<int32_t>(coded.size()));
  if (settings.text.reflowLines && !coded.empty()) decoder.readFirstBlockHeader();
  for (uint8_t b : coded) decoder.acceptCodedByte(b);
  decoder.finishMarkedText();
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

// ---- Generated texts ---------------------------------------------------------------------

struct ProseOptions {
  bool russian = false;
  int lineLength = 64;         // every line exactly this long; 0: one paragraph per line
  int paragraphLength = 300;   // with lineLength 0
  bool crlf = false;
  int capitalEvery = 9;        // one word in this many starts with a capital (0: none)
  int allCapsEvery = 0;        // one word in this many is all capitals (0: none)
  int punctuationEvery = 7;    // one word in this many is followed by , or .
  bool capitalLineStarts = false;
  std::string linePrefix = "";  // put before every line (for example "> ")
};

// Regroups words by their length in bytes, 1..9.
inline std::vector<std::vector<std::string>> byLength(
    const std::vector<std::vector<std::string>>& words) {
  std::vector<std::vector<std::string>> out(9);
  for (const auto& list : words)
    for (const auto& w : list)
      if (!w.empty() && w.size() <= 9) out[w.size() - 1].push_back(w);
  return out;
}

// English words, and Russian words in code page 866, grouped by length 1..9 so that lines can
// be filled to an exact length.
inline const std::vector<std::vector<std::string>>& proseWords(bool russian) {
  static const std::vector<std::vector<std::string>> englishWords = byLength({
      {"a", "i", "o"},
      {"of", "to", "in", "it", "is", "be", "as", "at", "so", "we", "he", "by", "or", "on", "do"},
      {"the", "and", "for", "are", "but", "not", "you", "all", "any", "can", "had", "her", "was",
       "one", "our", "out", "day", "get", "has", "him", "his", "how", "man", "new", "now", "old"},
      {"that", "with", "have", "this", "will", "your", "from", "they", "know", "want", "been",
       "good", "much", "some", "time", "very", "when", "come", "here", "just", "like", "long"},
      {"there", "which", "their", "would", "about", "other", "could", "first", "water", "light",
       "sound", "place", "years", "thing", "great", "where", "right", "think", "three", "world"},
      {"little", "people", "should", "before", "number", "always", "letter", "mother", "answer",
       "during", "school", "father", "though", "enough", "nothing", "itself"},
      {"between", "thought", "through", "another", "example", "picture", "country", "himself",
       "brought", "morning", "against", "nothing", "without", "because", "walking"},
      {"together", "children", "question", "sentence", "mountain", "received", "reached",
       "thinking", "daughter", "absolute", "yourself", "wherever"},
      {"something", "important", "sometimes", "different", "beautiful", "therefore",
       "tomorrow", "afternoon", "wonderful", "brightest"}});
  static const std::vector<std::vector<std::string>> russianWords = [] {
    // Code page 866: а..п = A0..AF, р..я = E0..EF.
    auto cp = [](std::u32string_view w) {
      std::string s;
      for (char32_t c : w) {
        if (c >= U'а' && c <= U'п')
          s += static_cast<char>(0xA0 + (c - U'а'));
        else if (c >= U'р' && c <= U'я')
          s += static_cast<char>(0xE0 + (c - U'р'));
      }
      return s;
    };
    std::vector<std::vector<std::u32string_view>> words = {
        {U"и", U"в", U"с", U"к", U"а", U"о", U"у", U"я"},
        {U"не", U"на", U"он", U"то", U"же", U"но", U"из", U"за", U"по", U"от", U"ты", U"мы"},
        {U"что", U"как", U"был", U"его", U"все", U"она", U"так", U"они", U"мне", U"это", U"при"},
        {U"было", U"тобы", U"если", U"себя", U"меня", U"тебе", U"даже", U"того", U"этот",
         U"если", U"где", U"лько", U"когда"},
        {U"когда", U"время", U"очень", U"потом", U"здесь", U"можно", U"будет", U"ответ",
         U"чтобы", U"сразу", U"лицом", U"город"},
        {U"только", U"теперь", U"сказал", U"другой", U"вообще", U"больше", U"просто", U"против",
         U"которы", U"потому"},
        {U"который", U"человек", U"сегодня", U"никогда", U"сколько", U"разговор", U"большой",
         U"снова", U"перед", U"всегда"},
        {U"говорить", U"спросила", U"немножко", U"странный", U"огромный", U"писатель",
         U"приехать", U"вернулся"},
        {U"последний", U"объяснить", U"случилось", U"посмотрел", U"интересно", U"настоящий",
         U"отношение", U"известная"}};
    std::vector<std::vector<std::string>> encoded;
    for (const auto& list : words) {
      encoded.emplace_back();
      for (auto w : list) encoded.back().push_back(cp(w));
    }
    return byLength(encoded);
  }();
  return russian ? russianWords : englishWords;
}

inline uint8_t capitalOf(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xA0 && c <= 0xAF) return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return static_cast<uint8_t>(c - 0x50);
  return c;
}

// Prose of `size` bytes or a little more, ending with a line end.
inline Bytes makeProse(size_t size, const ProseOptions& o, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  const auto& words = proseWords(o.russian);
  auto pick = [&](size_t length) -> std::string {
    const auto& list = words[length - 1];
    return list[rng() % list.size()];
  };
  auto dress = [&](std::string w, bool lineStart) {
    if (o.allCapsEvery && rng() % o.allCapsEvery == 0 && w.size() > 1) {
      for (char& c : w) c = static_cast<char>(capitalOf(static_cast<uint8_t>(c)));
    } else if ((lineStart && o.capitalLineStarts) ||
               (!lineStart && o.capitalEvery && rng() % o.capitalEvery == 0)) {
      w[0] = static_cast<char>(capitalOf(static_cast<uint8_t>(w[0])));
    }
    return w;
  };
  std::string text;
  const std::string eol = o.crlf ? "\r\n" : "\n";
  while (text.size() < size) {
    std::string line = o.linePrefix;
    if (o.lineLength > 0) {
      const size_t target = static_cast<size_t>(o.lineLength);
      for (;;) {
        const bool first = line.size() == o.linePrefix.size();
        if (!first) line += ' ';
        const size_t rem = target - line.size();
        size_t len;
        if (rem <= 9) {
          len = rem;
        } else {
          do len = 1 + rng() % 9; while (rem - len == 1);
        }
        if (len >= 3 && o.punctuationEvery && rng() % o.punctuationEvery == 0)
          line += dress(pick(len - 1), first) + (rng() % 2 ? "," : ".");
        else
          line += dress(pick(len), first);
        if (line.size() == target) break;
      }
    } else {
      while (line.size() < static_cast<size_t>(o.paragraphLength)) {
        if (line.size() > o.linePrefix.size()) line += ' ';
        line += dress(pick(1 + rng() % 9), line.size() == o.linePrefix.size());
        if (o.punctuationEvery && rng() % o.punctuationEvery == 0) line += (rng() % 2 ? "," : ".");
      }
    }
    text += line + eol;
  }
  return bytesOf(text);
}

}  // namespace tavik::testing
