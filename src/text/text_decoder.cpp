#include "text/text_decoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "common/hints.h"

namespace tavik {

namespace {

// Restored bytes are written out when a step starts with at least kRestoredBatch waiting. A run
// of plain characters is cut to kRestoredBatch characters and writes at most two bytes per
// character (a space may become CR LF), one step at most four.
constexpr int32_t kRestoredBatch = 8192;
constexpr int32_t kRestoredCapacity = 3 * kRestoredBatch + 8;

// Marked bytes that restore to themselves, one step each: no escape, no mark, no word break.
// 1 or 0, so that four of them combine with one bitwise and.
constexpr std::array<uint8_t, 256> kPlainMarked = [] {
  std::array<uint8_t, 256> plain{};
  for (int x = 0; x < 256; ++x) {
    const auto b = static_cast<uint8_t>(x);
    plain[b] = b != kTextEscape && b != kCapitalMark && b != kAllCapsMark && !kCharClasses.isWordBreak[b];
  }
  return plain;
}();

// The number of plain bytes at p, up to max; four at a time while all four are plain.
[[gnu::always_inline]] inline size_t plainRunLength(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (max - n >= 4 && (kPlainMarked[p[n]] & kPlainMarked[p[n + 1]] & kPlainMarked[p[n + 2]] &
                          kPlainMarked[p[n + 3]]))
    n += 4;
  while (n < max && kPlainMarked[p[n]]) ++n;
  return n;
}

}  // namespace

TextDecoder::TextDecoder(OutputStream& output, const StreamSettings& settings, Crc16& crc,
                         TextBuffers& buffers)
    : output_(output),
      crc_(crc),
      flags_(settings.text),
      lineWidth_(settings.lineWidth),
      side_(buffers.sideValues),
      coded_(atLeast(buffers.coded, kCodedBatch)),
      codedEnd_(coded_.data()),
      batchEnd_(coded_.data() + kCodedBatch),
      marked_(atLeast(buffers.marked, kMarkedBufferSize)),
      restored_(atLeast(buffers.restored, kRestoredCapacity)) {
  const LetterGroups groups = selectLetterGroups(flags_);
  codeMap_ = buildGroupCodeMap(groups);
  for (int b = 0; b < 256; ++b) {
    Expansion& e = expansion_[static_cast<size_t>(b)];
    const uint8_t m = codeMap_[static_cast<size_t>(b)];
    std::string_view letters;
    if (b == kGroupEscape) {
      e.length = 0;  // stands for nothing; the next byte stands for itself
      continue;
    }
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

// Expands the accepted coded bytes into marked text.
void TextDecoder::expandCodedBytes() {
  const uint8_t* c = coded_.data();
  const uint8_t* const end = codedEnd_;
  uint8_t* out = marked_.data() + markedLength_;
  // A kGroupEscape at the end of the last batch escapes the first byte of this one.
  if (groupEscapePending_ && c != end) {
    *out++ = *c++;
    groupEscapePending_ = false;
  }
  while (c != end) {
    const uint8_t b = *c++;
    const Expansion& e = expansion_[b];
    std::memcpy(out, e.bytes.data(), 4);
    out += e.length;
    if (b == kGroupEscape) {
      // Expands to nothing; the next byte stands for itself.
      if (c == end) {
        groupEscapePending_ = true;
        break;
      }
      *out++ = *c++;
    }
  }
  codedEnd_ = coded_.data();
  markedLength_ = static_cast<int32_t>(out - marked_.data());
  assert(markedLength_ <= kMarkedBufferSize);
}

void TextDecoder::takeCodedBytes() {
  expandCodedBytes();
  if (markedLength_ >= kTextBlockLimit) flushMarkedText();
}

void TextDecoder::restoreAccepted() {
  expandCodedBytes();
  flushMarkedText();
}

void TextDecoder::writeOut(const uint8_t* begin, const uint8_t* end) {
  const std::span<const uint8_t> bytes(begin, static_cast<size_t>(end - begin));
  crc_.update(bytes);
  output_.write(bytes);
  written_ += static_cast<int64_t>(bytes.size());
}

void TextDecoder::restoreMarkedText(bool final) {
  if (flags_.reflowLines)
    restoreWith<true>(final);
  else
    restoreWith<false>(final);
}

// One step of the restore consumes a character with its marks; the held character and the
// capitals state carry over between steps and between pieces. The line reflow is undone as
// the characters are written.
//
// All state lives in locals while the pass runs (so that the compiler keeps it in registers
// rather than reloading it after every byte written) and is stored back at the end. Runs of
// plain characters outside the capitals state take a short cut: each one is held back while
// the one before it is written, so the run writes the held character and all but its last
// byte, and holds the last.
template <bool kReflow>
void TextDecoder::restoreWith(bool final) {
  const CharClasses& cc = kCharClasses;
  const bool spaceAfterCapMark = flags_.spaceAfterCapMark;
  const bool spacedPunctuation = flags_.spacedPunctuation;
  const bool padLineFeeds = flags_.padLineFeeds;
  const bool crlfLines = flags_.crlfLines;
  const int32_t width = lineWidth_;
  const uint8_t* const m = marked_.data();
  const int32_t length = markedLength_;
  int32_t i = 0;

  uint8_t* const outStart = restored_.data();
  uint8_t* const outLimit = outStart + kRestoredBatch;
  uint8_t* o = outStart;

  bool allCaps = allCaps_;
  uint8_t lastChar = lastChar_;
  bool lastHeld = lastHeld_;
  uint8_t beforeLast = beforeLast_;
  int32_t column = column_;
  int32_t overflow = overflowSpaces_;
  int lastOut = lastOut_;

  // Writes one byte of the restored file, undoing the line reflow.
  auto emit = [&](uint8_t x) TAVIK_INLINE {
    if constexpr (kReflow) {
      if (column == width) ++overflow;
      const bool lineEnd = x == kLineFeed && (!crlfLines || lastOut == kCarriageReturn);
      if (lineEnd) {
        if (overflow >= kMaxSideValue) side_.advance();  // the kept line's value 7
        column = 0;
        overflow = -1;
      } else {
        ++column;
        if (x == kSpace) {
          if (overflow < kMaxSideValue && overflow == side_.current()) {
            // The (v + 1)-th space beyond the width of a line with side value v: a line end.
            if (crlfLines) *o++ = kCarriageReturn;
            x = kLineFeed;
            column = 0;
            overflow = -1;
            side_.advance();
          } else if (column > width) {
            ++overflow;
          }
        }
      }
      lastOut = x;
    }
    *o++ = x;
  };

  // Writes n plain bytes (no line feed or carriage return). Before the line width is reached
  // the reflow only counts them: no space there can be a line end or beyond the width.
  auto emitPlain = [&](const uint8_t* s, size_t n) TAVIK_INLINE {
    if constexpr (!kReflow) {
      std::memcpy(o, s, n);
      o += n;
    } else {
      while (n > 0) {
        if (column < width) {
          const size_t k = std::min(n, static_cast<size_t>(width - column));
          std::memcpy(o, s, k);
          o += k;
          s += k;
          n -= k;
          column += static_cast<int32_t>(k);
          lastOut = s[-1];
        } else {
          emit(*s++);
          --n;
        }
      }
    }
  };

  // Takes one byte, or the byte after a kTextEscape; false when the data ends first.
  auto take = [&](int32_t& j, uint8_t& t) TAVIK_INLINE {
    if (j < length && m[j] == kTextEscape) ++j;
    if (j >= length) return false;
    t = m[j++];
    return true;
  };

  while (i < length) {
    if (o >= outLimit) {
      writeOut(outStart, o);
      o = outStart;
    }

    if (!allCaps && kPlainMarked[m[i]]) {
      const uint8_t* const run = m + i;
      const size_t n = 1 + plainRunLength(run + 1, std::min<size_t>(static_cast<size_t>(length - i),
                                                                        static_cast<size_t>(kRestoredBatch)) - 1);
      if (lastHeld) emit(lastChar);
      emitPlain(run, n - 1);
      beforeLast = n >= 2 ? run[n - 2] : lastChar;
      lastChar = run[n - 1];
      lastHeld = true;
      i += static_cast<int32_t>(n);
      continue;
    }

    // The capitals state changes only when the step completes.
    int32_t j = i;
    uint8_t x = m[j++];
    bool caps = allCaps;
    if (x == kTextEscape) {
      if (j >= length) {
        if (final) i = length;  // a cut-off escape restores nothing
        break;
      }
      x = m[j++];
      if (caps) {
        if (cc.isLetter[x])
          x = cc.upperOf[x];
        else
          caps = false;
      }
    } else if (caps && cc.isLetter[x]) {
      x = cc.upperOf[x];
    } else {
      caps = false;
      if (x == kCapitalMark || x == kAllCapsMark) {
        uint8_t t = 0;
        bool complete = true;
        if (x == kCapitalMark && spaceAfterCapMark) complete = take(j, t);  // the added space
        complete = complete && take(j, t);
        if (!complete) {
          if (final) i = length;  // a cut-off mark restores nothing
          break;
        }
        if (x == kAllCapsMark) caps = true;
        x = cc.upperOf[t];
      }
    }

    if (!cc.isWordBreak[x]) {
      // Held back one step: it may be a space added before a word break.
      if (lastHeld) emit(lastChar);
      beforeLast = lastChar;
      lastChar = x;
      lastHeld = true;
    } else if (x != kLineFeed) {
      const bool addedSpace = spacedPunctuation && lastChar == kSpace &&
                              (cc.isLetter[beforeLast] || beforeLast == kSpace);
      if (lastHeld && !addedSpace) emit(lastChar);
      beforeLast = lastChar;
      lastChar = x;
      emit(x);
      lastHeld = false;
    } else {
      if (padLineFeeds) {
        // The space added after the line feed.
        uint8_t t = 0;
        if (!take(j, t)) {
          if (!final) break;
          j = length;
        }
      }
      if (lastHeld && !(padLineFeeds && !crlfLines)) {
        emit(lastChar);
        beforeLast = lastChar;
      }
      lastChar = kLineFeed;
      emit(kLineFeed);
      lastHeld = false;
    }
    allCaps = caps;
    i = j;
  }

  if (final && lastHeld) {
    emit(lastChar);
    lastHeld = false;
  }
  writeOut(outStart, o);

  allCaps_ = allCaps;
  lastChar_ = lastChar;
  lastHeld_ = lastHeld;
  beforeLast_ = beforeLast;
  column_ = column;
  overflowSpaces_ = overflow;
  lastOut_ = lastOut;

  markedLength_ = length - i;
  if (markedLength_ > 0 && i > 0) std::memmove(marked_.data(), m + i, static_cast<size_t>(markedLength_));
}

void TextDecoder::finishMarkedText() {
  expandCodedBytes();
  restoreMarkedText(true);
  markedLength_ = 0;
}

}  // namespace tavik
