#include "text/text_encoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "common/hints.h"

namespace tavik {

namespace {

constexpr int kMaxCapitalRun = 254;

constexpr bool inEscapeSet(uint8_t b) {
  return b == kTextEscape || b == kCapitalMark || b == kAllCapsMark || b == kGroupEscape;
}

// Characters that the first pass copies unchanged, one marked byte each: no capital, no word
// break, nothing to escape. 1 or 0, so that four of them combine with one bitwise and.
constexpr std::array<uint8_t, 256> kPlainChar = [] {
  std::array<uint8_t, 256> plain{};
  for (int x = 0; x < 256; ++x) {
    const auto b = static_cast<uint8_t>(x);
    plain[b] = !kCharClasses.isUpper[b] && !kCharClasses.isWordBreak[b] && !inEscapeSet(b);
  }
  return plain;
}();

// Copies plain characters from p to out until a character that is not plain or until `room`
// characters are copied; both pointers move on. Four at a time while all four are plain.
[[gnu::always_inline]] inline void copyPlain(const uint8_t*& p, uint8_t*& out, size_t room) {
  const uint8_t* const stop = p + room;
  while (stop - p >= 4 && (kPlainChar[p[0]] & kPlainChar[p[1]] & kPlainChar[p[2]] & kPlainChar[p[3]])) {
    std::memcpy(out, p, 4);
    p += 4;
    out += 4;
  }
  while (p != stop && kPlainChar[*p]) *out++ = *p++;
}

}  // namespace

TextEncoder::TextEncoder(InputStream& input, const StreamSettings& settings, Crc16& crc,
                         TextBuffers& buffers)
    : input_(input),
      crc_(crc),
      flags_(settings.text),
      lineWidth_(settings.lineWidth),
      trie_(selectLetterGroups(settings.text)),
      codeInUse_(trie_.codeInUse()),
      side_(buffers.sideValues),
      marked_(atLeast(buffers.marked, kMarkedCapacity)),
      coded_(atLeast(buffers.coded, kCodedCapacity)) {}

// Takes the CRC over the bytes read from the stream's buffer and moves the stream past them.
// Out of line and with the pointers passed by value, so that the pass's locals never escape.
[[gnu::noinline]] void TextEncoder::finishChunk(const uint8_t* chunk, const uint8_t* p) {
  crc_.update({chunk, static_cast<size_t>(p - chunk)});
  input_.consume(static_cast<size_t>(p - chunk));
}

// The first pass turns input characters into marked text, one step at a time: a step takes a
// character, or a capital with what follows it, and appends its marked form. All state lives
// in locals while the pass runs, so that the compiler keeps it in registers (every byte stored
// into the marked text could otherwise alias it), and is written back when the pass stops.
//
// Most characters are plain: no capital, word break or escape. Runs of them are copied in a
// tight loop; everything else takes the general step. With the line reflow the loop also keeps
// the column and the spaces beyond the line width, which a general step does one by one.
//
// The input is scanned in the stream's own buffer; the CRC is taken over each part of it when
// the pass moves on or stops.
template <bool kReflow, bool kCrlf>
void TextEncoder::firstPassWith() {
  const CharClasses& cc = kCharClasses;
  const bool padLineFeeds = flags_.padLineFeeds;
  const bool padBeforeLineFeed = flags_.padLineFeeds && !flags_.crlfLines;
  const bool spacedPunctuation = flags_.spacedPunctuation;
  const bool spaceAfterCapMark = flags_.spaceAfterCapMark;
  const int32_t width = lineWidth_;

  // Input: [chunk, end) is the stream's buffer, p the read position in it.
  std::span<const uint8_t> span = input_.available();
  const uint8_t* chunk = span.data();
  const uint8_t* p = chunk;
  const uint8_t* end = chunk + span.size();

  uint8_t* const markedStart = marked_.data();
  uint8_t* const limit = markedStart + kTextBlockLimit;
  uint8_t* out = markedStart + markedLength_;

  int32_t column = column_;
  int32_t overflow = overflowSpaces_;
  int pending = pendingChar_;
  uint8_t prev = prev_;
  int32_t charsRead = textBytesRead_;

  // Moves to the next buffer of input; false at its end.
  auto refill = [&]() TAVIK_INLINE {
    finishChunk(chunk, p);
    span = input_.available();
    chunk = p = span.data();
    end = chunk + span.size();
    return p != end;
  };
  auto readPlain = [&]() TAVIK_INLINE -> int {
    if (p == end && !refill()) return kEnd;
    return *p++;
  };

  // A kept line end: LF, or CR with the LF pending (which brings the column back to 0).
  auto keepLineEnd = [&]() TAVIK_INLINE -> int {
    if (kCrlf) {
      pending = kLineFeed;
      column = -1;
      return kCarriageReturn;
    }
    column = 0;
    return kLineFeed;
  };

  // The next character, or kEnd. With the line reflow, a line end of a line that reached the
  // line width becomes a space when at most six spaces beyond the width came before it; the
  // count goes to the side values.
  auto read = [&]() TAVIK_INLINE -> int {
    if constexpr (!kReflow) {
      return readPlain();
    } else {
      if (column == width) ++overflow;
      int c;
      if (pending != kEnd) {
        c = pending;
        pending = kEnd;
      } else {
        c = readPlain();
        if (c == kEnd) return kEnd;
      }

      bool lineEnd;
      if constexpr (kCrlf) {
        lineEnd = false;
        if (c == kCarriageReturn) {
          const int d = readPlain();
          if (d == kLineFeed)
            lineEnd = true;
          else
            pending = d;  // kEnd leaves nothing pending
        }
      } else {
        lineEnd = c == kLineFeed;
      }

      if (!lineEnd) {
        ++column;
        if (c == kSpace && column > width) ++overflow;
        return c;
      }
      if (overflow < 0) return keepLineEnd();
      if (overflow < kMaxSideValue) {
        side_.append(static_cast<uint8_t>(overflow));
        column = 0;
        overflow = -1;
        return kSpace;
      }
      side_.append(kMaxSideValue);
      overflow = -1;
      return keepLineEnd();
    }
  };

  auto writeEscaped = [&](uint8_t b) TAVIK_INLINE {
    if (inEscapeSet(b)) *out++ = kTextEscape;
    *out++ = b;
  };

  // A character that is not a capital: word breaks get their spaces, everything else is
  // written with escape.
  auto processNonCapital = [&](uint8_t x) TAVIK_INLINE {
    if (cc.isWordBreak[x]) {
      if (x == kLineFeed) {
        if (padBeforeLineFeed) *out++ = kSpace;
        *out++ = kLineFeed;
        if (padLineFeeds) *out++ = kSpace;
      } else {
        if (spacedPunctuation && (cc.isLetter[prev] || prev == kSpace)) *out++ = kSpace;
        *out++ = x;
      }
    } else {
      writeEscaped(x);
    }
    prev = x;
  };

  // A run of plain characters, each one step, up to the end of the buffer or of the block.
  // Within the line width a space changes nothing but the column, so the run stops at the
  // width; beyond it, each space is one more space beyond the width. A run never starts at the
  // width itself, nor with a pending character.
  auto copyPlainRun = [&]() TAVIK_INLINE {
    size_t room = static_cast<size_t>(std::min<ptrdiff_t>(end - p, limit - out));
    const uint8_t* const start = p;
    if (!kReflow) {
      copyPlain(p, out, room);
    } else if (column < width) {
      room = std::min(room, static_cast<size_t>(width - column));
      copyPlain(p, out, room);
    } else {
      int32_t spaces = 0;
      while (room > 0 && kPlainChar[*p]) {
        spaces += *p == kSpace;
        *out++ = *p++;
        --room;
      }
      overflow += spaces;
    }
    const auto n = static_cast<int32_t>(p - start);
    if (n > 0) {
      column += n;
      charsRead += n;
      prev = p[-1];
    }
  };

  // One general step; false when the input has ended.
  auto step = [&]() TAVIK_INLINE -> bool {
    const int xi = read();
    if (xi == kEnd) return false;
    ++charsRead;
    const auto x = static_cast<uint8_t>(xi);
    if (!cc.isUpper[x]) {
      processNonCapital(x);
      return true;
    }
    const int yi = read();
    if (yi == kEnd) {
      writeEscaped(x);
      prev = x;
      return false;
    }
    ++charsRead;
    const auto y = static_cast<uint8_t>(yi);
    if (!cc.isLetter[y]) {
      // A single capital stays as it is.
      writeEscaped(x);
      prev = x;
      processNonCapital(y);
    } else if (!cc.isUpper[y]) {
      *out++ = kCapitalMark;
      if (spaceAfterCapMark) writeEscaped(kSpace);
      writeEscaped(cc.lowerOf[x]);
      writeEscaped(y);
      prev = y;
    } else {
      int runLength = 2;
      run_[0] = x;
      run_[1] = y;
      int z;
      for (;;) {
        z = read();
        if (z == kEnd || !cc.isUpper[z] || runLength == kMaxCapitalRun) break;
        run_[static_cast<size_t>(runLength++)] = static_cast<uint8_t>(z);
        ++charsRead;
      }
      ++charsRead;  // also when the input ended: the progress count runs one ahead then
      if (z != kEnd && cc.isLetter[z]) {
        // Capitals followed by a small letter (or a full run): written unchanged.
        for (int i = 0; i < runLength; ++i) writeEscaped(run_[static_cast<size_t>(i)]);
        writeEscaped(static_cast<uint8_t>(z));
        prev = static_cast<uint8_t>(z);
      } else {
        *out++ = kAllCapsMark;
        for (int i = 0; i < runLength; ++i) writeEscaped(cc.lowerOf[run_[static_cast<size_t>(i)]]);
        prev = run_[static_cast<size_t>(runLength - 1)];
        if (z == kEnd) return false;
        processNonCapital(static_cast<uint8_t>(z));
      }
    }
    return true;
  };

  // The block ends after the step that brings it to kTextBlockLimit bytes.
  while (out < limit) {
    if (!kCrlf || pending == kEnd) {
      if (!kReflow || column != width) copyPlainRun();
      if (out >= limit) break;
    }
    if (!step()) break;
  }

  finishChunk(chunk, p);
  assert(out - markedStart <= kMarkedCapacity);
  markedLength_ = static_cast<int32_t>(out - markedStart);
  column_ = column;
  overflowSpaces_ = overflow;
  pendingChar_ = pending;
  prev_ = prev;
  textBytesRead_ = charsRead;
}

void TextEncoder::firstPass() {
  if (!flags_.reflowLines)
    firstPassWith<false, false>();
  else if (flags_.crlfLines)
    firstPassWith<true, true>();
  else
    firstPassWith<true, false>();
}

// Greedy left-to-right replacement of letter groups. A failed four-letter match falls back to
// the bigram, not to the trigram. The last three bytes are always literals.
void TextEncoder::substituteGroups() {
  const uint8_t* m = marked_.data();
  const uint8_t* const end = m + markedLength_;
  const uint8_t* const groupsEnd = markedLength_ > 3 ? end - 3 : m;
  const GroupTrie::Node* const nodes = trie_.nodes();
  const std::array<bool, 256>& codeInUse = codeInUse_;
  uint8_t* out = coded_.data();

  // A byte that stands for itself; it is escaped when it is also a code (or the escape).
  auto writeLiteral = [&](uint8_t b) TAVIK_INLINE {
    *out = kGroupEscape;
    out += codeInUse[b];
    *out++ = b;
  };

  while (m < groupsEnd) {
    const int32_t node = trie_.root(m[0]);
    if (node == GroupTrie::kNone) {
      writeLiteral(*m++);
      continue;
    }
    const GroupTrie::Entry& e1 = nodes[node][m[1]];
    if (e1.child != GroupTrie::kNone) {
      const GroupTrie::Entry& e2 = nodes[e1.child][m[2]];
      if (e2.child != GroupTrie::kNone) {
        const GroupTrie::Entry& e3 = nodes[e2.child][m[3]];
        if (e3.code != 0) {
          *out++ = e3.code;
          m += 4;
          continue;
        }
      } else if (e2.code != 0) {
        *out++ = e2.code;
        m += 3;
        continue;
      }
    }
    if (e1.code != 0) {
      *out++ = e1.code;
      m += 2;
      continue;
    }
    writeLiteral(*m++);
  }
  while (m < end) writeLiteral(*m++);
  codedLength_ = static_cast<int32_t>(out - coded_.data());
  assert(codedLength_ <= kCodedCapacity);
}

std::span<const uint8_t> TextEncoder::fillTextBlock() {
  markedLength_ = 0;
  codedLength_ = 0;
  firstPass();
  substituteGroups();
  textBytesProduced_ += codedLength_;
  return {coded_.data(), static_cast<size_t>(codedLength_)};
}

void TextEncoder::writeBlockHeader(RangeEncoder& coder) { side_.writeBlockHeader(coder, codedLength_); }

}  // namespace tavik
