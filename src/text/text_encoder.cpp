#include "text/text_encoder.h"

namespace tavik {

namespace {

constexpr int kMaxCapitalRun = 254;

constexpr bool inEscapeSet(uint8_t b) {
  return b == kTextEscape || b == kCapitalMark || b == kAllCapsMark || b == kGroupEscape;
}

}  // namespace

TextEncoder::TextEncoder(InputStream& input, const RunSettings& settings, Crc16& crc)
    : input_(input),
      crc_(crc),
      flags_(settings.text),
      lineWidth_(settings.lineWidth),
      trie_(selectLetterGroups(settings.text)),
      codeInUse_(trie_.codeInUse()),
      marked_(static_cast<size_t>(kMarkedCapacity)),
      coded_(static_cast<size_t>(kCodedCapacity)) {}

// With the line reflow, a line end of a line that reached the line width becomes a space when
// at most six spaces beyond the width came before it; the count goes to the side values.
[[gnu::always_inline]] inline int TextEncoder::readTextChar() {
  if (!flags_.reflowLines) return readPlain();

  if (column_ == lineWidth_) ++overflowSpaces_;
  int c;
  if (pendingChar_ != kEnd) {
    c = pendingChar_;
    pendingChar_ = kEnd;
  } else {
    c = readPlain();
    if (c == kEnd) return kEnd;
  }

  bool lineEnd;
  if (flags_.crlfLines) {
    lineEnd = false;
    if (c == kCarriageReturn) {
      const int d = readPlain();
      if (d == kLineFeed)
        lineEnd = true;
      else
        pendingChar_ = d;  // kEnd leaves nothing pending
    }
  } else {
    lineEnd = c == kLineFeed;
  }

  if (!lineEnd) {
    ++column_;
    if (c == kSpace && column_ > lineWidth_) ++overflowSpaces_;
    return c;
  }
  if (overflowSpaces_ < 0) return keepLineEnd();
  if (overflowSpaces_ < kMaxSideValue) {
    side_.append(static_cast<uint8_t>(overflowSpaces_));
    column_ = 0;
    overflowSpaces_ = -1;
    return kSpace;
  }
  side_.append(kMaxSideValue);
  overflowSpaces_ = -1;
  return keepLineEnd();
}

// A kept line end: LF, or CR with the LF pending (which brings the column back to 0).
int TextEncoder::keepLineEnd() {
  if (flags_.crlfLines) {
    pendingChar_ = kLineFeed;
    column_ = -1;
    return kCarriageReturn;
  }
  column_ = 0;
  return kLineFeed;
}

void TextEncoder::writeEscaped(uint8_t b) {
  if (inEscapeSet(b)) appendMarked(kTextEscape);
  appendMarked(b);
}

// A character that is not a capital: word breaks get their spaces, everything else is
// written with escape.
[[gnu::always_inline]] inline void TextEncoder::processNonCapital(uint8_t x) {
  const CharClasses& cc = kCharClasses;
  if (cc.isWordBreak[x]) {
    if (x == kLineFeed) {
      if (flags_.padLineFeeds && !flags_.crlfLines) appendMarked(kSpace);
      appendMarked(kLineFeed);
      if (flags_.padLineFeeds) appendMarked(kSpace);
    } else {
      if (flags_.spacedPunctuation && (cc.isLetter[prev_] || prev_ == kSpace)) appendMarked(kSpace);
      appendMarked(x);
    }
  } else {
    writeEscaped(x);
  }
  prev_ = x;
}

void TextEncoder::firstPass() {
  const CharClasses& cc = kCharClasses;
  for (;;) {
    const int xi = readTextChar();
    if (xi == kEnd) return;
    ++textBytesRead_;
    const auto x = static_cast<uint8_t>(xi);
    if (!cc.isUpper[x]) {
      processNonCapital(x);
    } else {
      const int yi = readTextChar();
      if (yi == kEnd) {
        writeEscaped(x);
        prev_ = x;
        return;
      }
      ++textBytesRead_;
      const auto y = static_cast<uint8_t>(yi);
      if (!cc.isLetter[y]) {
        // A single capital stays as it is.
        writeEscaped(x);
        prev_ = x;
        processNonCapital(y);
      } else if (!cc.isUpper[y]) {
        appendMarked(kCapitalMark);
        if (flags_.spaceAfterCapMark) writeEscaped(kSpace);
        writeEscaped(cc.lowerOf[x]);
        writeEscaped(y);
        prev_ = y;
      } else {
        int runLength = 2;
        run_[0] = x;
        run_[1] = y;
        int z;
        for (;;) {
          z = readTextChar();
          if (z == kEnd || !cc.isUpper[z] || runLength == kMaxCapitalRun) break;
          run_[static_cast<size_t>(runLength++)] = static_cast<uint8_t>(z);
          ++textBytesRead_;
        }
        ++textBytesRead_;
        if (z != kEnd && cc.isLetter[z]) {
          // Capitals followed by a small letter (or a full run): written unchanged.
          for (int i = 0; i < runLength; ++i) writeEscaped(run_[static_cast<size_t>(i)]);
          writeEscaped(static_cast<uint8_t>(z));
          prev_ = static_cast<uint8_t>(z);
        } else {
          appendMarked(kAllCapsMark);
          for (int i = 0; i < runLength; ++i) writeEscaped(cc.lowerOf[run_[static_cast<size_t>(i)]]);
          prev_ = run_[static_cast<size_t>(runLength - 1)];
          if (z == kEnd) return;
          processNonCapital(static_cast<uint8_t>(z));
        }
      }
    }
    if (markedLength_ >= kTextBlockLimit) return;
  }
}

// Greedy left-to-right replacement of letter groups. A failed four-letter match falls back to
// the bigram, not to the trigram.
void TextEncoder::substituteGroups() {
  const uint8_t* m = marked_.data();
  const int32_t length = markedLength_;
  int32_t i = 0;
  while (i < length) {
    if (i >= length - 3) {
      writeLiteral(m[i++]);
      continue;
    }
    const int32_t node = trie_.root(m[i]);
    if (node == GroupTrie::kNone) {
      writeLiteral(m[i++]);
      continue;
    }
    const GroupTrie::Entry& e1 = trie_.entry(node, m[i + 1]);
    if (e1.child != GroupTrie::kNone) {
      const GroupTrie::Entry& e2 = trie_.entry(e1.child, m[i + 2]);
      if (e2.child != GroupTrie::kNone) {
        const GroupTrie::Entry& e3 = trie_.entry(e2.child, m[i + 3]);
        if (e3.code != 0) {
          coded_[static_cast<size_t>(codedLength_++)] = e3.code;
          i += 4;
          continue;
        }
      } else if (e2.code != 0) {
        coded_[static_cast<size_t>(codedLength_++)] = e2.code;
        i += 3;
        continue;
      }
    }
    if (e1.code != 0) {
      coded_[static_cast<size_t>(codedLength_++)] = e1.code;
      i += 2;
      continue;
    }
    writeLiteral(m[i++]);
  }
}

bool TextEncoder::fillTextBlock(RangeEncoder& coder, int32_t /*driverByteCount*/) {
  markedLength_ = 0;
  codedLength_ = 0;
  readPos_ = 0;
  firstPass();
  substituteGroups();
  textBytesProduced_ += codedLength_;
  if (flags_.reflowLines) side_.writeBlockHeader(coder, codedLength_);
  return codedLength_ == 0;
}

}  // namespace tavik
