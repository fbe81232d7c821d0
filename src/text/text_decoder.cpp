#include "text/text_decoder.h"

#include <cstring>

namespace tavik {

namespace {

// Marked text grows by at most four bytes per coded byte and is restored once it holds
// kTextBlockLimit bytes, leaving at most four bytes of an incomplete mark.
constexpr int32_t kDecoderMarkedCapacity = kTextBlockLimit + 8;

}  // namespace

TextDecoder::TextDecoder(OutputStream& output, const RunSettings& settings, Crc16& crc,
                         RangeDecoder& coder)
    : output_(output),
      crc_(crc),
      coder_(coder),
      textMode_(settings.textMode),
      flags_(settings.text),
      lineWidth_(settings.lineWidth),
      marked_(textMode_ ? static_cast<size_t>(kDecoderMarkedCapacity) : 0) {
  const LetterGroups groups = selectLetterGroups(flags_);
  codeMap_ = buildGroupCodeMap(groups);
  for (int b = 0; b < 256; ++b) {
    Expansion& e = expansion_[static_cast<size_t>(b)];
    const uint8_t m = codeMap_[static_cast<size_t>(b)];
    std::string_view letters;
    if (m == kMapLiteral) {
      e.length = 1;
      e.bytes[0] = static_cast<uint8_t>(b);
      continue;
    }
    if (m == kMapTrigram)
      letters = groups.trigrams.group(b - groups.trigrams.base);
    else if (m == kMapFourgram)
      letters = groups.fourgrams.group(b - groups.fourgrams.base);
    else
      letters = groups.bigrams.group(m);
    e.length = static_cast<uint8_t>(letters.size());
    for (size_t k = 0; k < letters.size(); ++k) e.bytes[k] = static_cast<uint8_t>(letters[k]);
  }
}

void TextDecoder::readFirstBlockHeader() {
  coder_.start();
  blockRemaining_ = side_.readBlockHeader(coder_);
}

void TextDecoder::appendMarked(const Expansion& e) {
  std::memcpy(marked_.data() + markedLength_, e.bytes.data(), 4);
  markedLength_ += e.length;
}

void TextDecoder::acceptCodedByte(uint8_t b) {
  if (!textMode_) {
    put(b);
    return;
  }
  ++accepted_;
  if (groupEscapePending_) {
    marked_[static_cast<size_t>(markedLength_++)] = b;
    groupEscapePending_ = false;
  } else if (b == kGroupEscape) {
    groupEscapePending_ = true;
  } else {
    appendMarked(expansion_[b]);
  }
  if (flags_.reflowLines && --blockRemaining_ == 0) {
    endOfBlock();
    return;
  }
  if (markedLength_ >= kTextBlockLimit) flushMarkedText();
}

void TextDecoder::endOfBlock() {
  flushMarkedText();
  if (accepted_ != codedLength_) blockRemaining_ = side_.readBlockHeader(coder_);
}

// One step of the restore consumes a character with its marks; the held character and the
// capitals state carry over between steps and between pieces.
void TextDecoder::restoreMarkedText(bool final) {
  const CharClasses& cc = kCharClasses;
  const uint8_t* m = marked_.data();
  const int32_t length = markedLength_;
  int32_t i = 0;

  // Takes one byte, or the byte after a kTextEscape; false when the data ends first.
  auto take = [&](int32_t& j, uint8_t& t) {
    if (j < length && m[j] == kTextEscape) ++j;
    if (j >= length) return false;
    t = m[j++];
    return true;
  };

  while (i < length) {
    int32_t j = i;
    uint8_t x = m[j++];
    bool allCaps = allCaps_;
    if (x == kTextEscape) {
      if (j >= length) {
        if (final) i = length;  // a cut-off escape restores nothing
        break;
      }
      x = m[j++];
      if (allCaps) {
        if (cc.isLetter[x])
          x = cc.upperOf[x];
        else
          allCaps = false;
      }
    } else if (allCaps && cc.isLetter[x]) {
      x = cc.upperOf[x];
    } else {
      allCaps = false;
      if (x == kCapitalMark || x == kAllCapsMark) {
        uint8_t t = 0;
        bool complete = true;
        if (x == kCapitalMark && flags_.spaceAfterCapMark) complete = take(j, t);  // the added space
        complete = complete && take(j, t);
        if (!complete) {
          if (final) i = length;  // a cut-off mark restores nothing
          break;
        }
        if (x == kAllCapsMark) allCaps = true;
        x = cc.upperOf[t];
      }
    }

    if (!cc.isWordBreak[x]) {
      // Held back one step: it may be a space added before a word break.
      if (lastHeld_) emitTextChar(lastChar_);
      beforeLast_ = lastChar_;
      lastChar_ = x;
      lastHeld_ = true;
    } else if (x != kLineFeed) {
      const bool addedSpace = flags_.spacedPunctuation && lastChar_ == kSpace &&
                              (cc.isLetter[beforeLast_] || beforeLast_ == kSpace);
      if (lastHeld_ && !addedSpace) emitTextChar(lastChar_);
      beforeLast_ = lastChar_;
      lastChar_ = x;
      emitTextChar(x);
      lastHeld_ = false;
    } else {
      if (flags_.padLineFeeds) {
        // The space added after the line feed.
        uint8_t t = 0;
        if (!take(j, t)) {
          if (!final) break;
          j = length;
        }
      }
      if (lastHeld_ && !(flags_.padLineFeeds && !flags_.crlfLines)) {
        emitTextChar(lastChar_);
        beforeLast_ = lastChar_;
      }
      lastChar_ = kLineFeed;
      emitTextChar(kLineFeed);
      lastHeld_ = false;
    }
    allCaps_ = allCaps;
    i = j;
  }

  markedLength_ = length - i;
  if (markedLength_ > 0 && i > 0) std::memmove(marked_.data(), m + i, static_cast<size_t>(markedLength_));
}

void TextDecoder::emitTextChar(uint8_t x) {
  if (flags_.reflowLines && textMode_) {
    if (column_ == lineWidth_) ++overflowSpaces_;
    const bool lineEnd = x == kLineFeed && (!flags_.crlfLines || lastOut_ == kCarriageReturn);
    if (lineEnd) {
      if (overflowSpaces_ >= kMaxSideValue) side_.advance();  // the kept line's value 7
      column_ = 0;
      overflowSpaces_ = -1;
    } else {
      ++column_;
      if (x == kSpace) {
        if (overflowSpaces_ < kMaxSideValue && overflowSpaces_ == side_.current()) {
          // The (v + 1)-th space beyond the width of a line with side value v: a line end.
          if (flags_.crlfLines) put(kCarriageReturn);
          x = kLineFeed;
          column_ = 0;
          overflowSpaces_ = -1;
          side_.advance();
        } else if (column_ > lineWidth_) {
          ++overflowSpaces_;
        }
      }
    }
    lastOut_ = x;
  }
  put(x);
}

void TextDecoder::finishMarkedText() {
  if (!textMode_) return;
  restoreMarkedText(true);
  markedLength_ = 0;
  if (lastHeld_) {
    emitTextChar(lastChar_);
    lastHeld_ = false;
  }
}

}  // namespace tavik
