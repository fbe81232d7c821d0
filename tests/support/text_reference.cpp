/*
 * Restoring takes two passes: the coded bytes are first expanded into one marked vector, then a
 * single loop walks it, resolving marks and capitals. The loop holds back its latest byte until
 * the next one shows whether it was an added space. Surviving bytes go in output order to a
 * Writer, which with reflowLines set counts columns and uses up the side values one by one to turn
 * spaces back into line ends.
 */
#include "support/text_reference.h"

#include "text/side_info.h"
#include "text/text_tables.h"

namespace tavik::testing {

namespace {

Bytes expand(const Bytes& coded, const TextFlags& flags) {
  const LetterGroups groups = selectLetterGroups(flags);
  const GroupCodeMap map = buildGroupCodeMap(groups);
  Bytes marked;
  bool escaped = false;
  for (uint8_t b : coded) {
    std::string_view letters;
    // An escaped byte skips the map, even when it is itself the escape, so a doubled escape gives
    // one.
    if (escaped) {
      marked.push_back(b);
      escaped = false;
      continue;
    }
    if (b == kGroupEscape) {
      escaped = true;
      continue;
    }
    const uint8_t m = map[b];
    if (m == kMapLiteral) {
      marked.push_back(b);
      continue;
    }
    if (m == kMapTrigram)
      letters = groups.trigrams.group(b - groups.trigrams.base);
    else if (m == kMapFourgram)
      letters = groups.fourgrams.group(b - groups.fourgrams.base);
    else
      letters = groups.bigrams.group(m);
    marked.insert(marked.end(), letters.begin(), letters.end());
  }
  return marked;
}

// Writes the restored bytes, putting back the line ends that the reflow made spaces.
class Writer {
 public:
  Writer(const StreamSettings& s, const Bytes& sideValues) : s_(s), side_(sideValues) {}

  void emit(uint8_t x) {
    if (s_.text.reflowLines) {
      const uint8_t current = index_ < side_.size() ? side_[index_] : kSideEnd;
      // overflow_ stays -1 up to the width, then counts the spaces kept beyond it; the space that
      // finds it equal to the side value becomes the line end. With width 10 and value 1, "aaaa
      // bbbb cc dd x" breaks after "dd": the space after "cc" raises 0 to 1, the next one matches.
      if (column_ == s_.lineWidth) ++overflow_;
      const bool lineEnd = x == kLineFeed && (!s_.text.crlfLines || lastOut_ == kCarriageReturn);
      if (lineEnd) {
        // A line that kept kMaxSideValue spaces has used a value without a break; not stepping on
        // would shift the values of later lines.
        if (overflow_ >= kMaxSideValue) advance();
        column_ = 0;
        overflow_ = -1;
      } else {
        ++column_;
        if (x == kSpace && overflow_ == current && overflow_ < kMaxSideValue) {
          if (s_.text.crlfLines) out_.push_back(kCarriageReturn);
          x = kLineFeed;
          column_ = 0;
          overflow_ = -1;
          advance();
        } else if (x == kSpace && column_ > s_.lineWidth) {
          ++overflow_;
        }
      }
      lastOut_ = x;
    }
    out_.push_back(x);
  }

  const Bytes& bytes() const { return out_; }

 private:
  void advance() {
    if (index_ < side_.size()) ++index_;
  }

  const StreamSettings& s_;
  const Bytes& side_;
  size_t index_ = 0;
  int column_ = 0;
  int overflow_ = -1;
  int lastOut_ = -1;
  Bytes out_;
};

}  // namespace

Bytes referenceRestore(const Bytes& coded, const StreamSettings& settings,
                       const Bytes& sideValues) {
  const Bytes m = expand(coded, settings.text);
  const TextFlags& f = settings.text;
  const CharClasses& cc = kCharClasses;
  Writer w(settings, sideValues);
  size_t i = 0;
  // The next byte, or false at the end; `skip` takes one more after a kTextEscape.
  const auto next = [&](uint8_t& x) {
    if (i >= m.size()) return false;
    x = m[i++];
    return true;
  };
  const auto skip = [&](uint8_t& x) {
    if (i < m.size() && m[i] == kTextEscape) ++i;
    return next(x);
  };
  bool allCaps = false;
  uint8_t lastChar = kLineFeed;
  bool lastHeld = false;
  uint8_t beforeLast = 0;
  uint8_t x = 0;
  while (next(x)) {
    if (x == kTextEscape) {
      if (!next(x)) break;
      // An escaped letter continues the capitals, an escaped non-letter ends them.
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
        // The first skip drops the added space, the second reads the letter.
        if (x == kCapitalMark && f.spaceAfterCapMark && !skip(t)) break;
        if (!skip(t)) break;
        if (x == kAllCapsMark) allCaps = true;
        x = cc.upperOf[t];
      }
    }
    if (!cc.isWordBreak[x]) {
      if (lastHeld) w.emit(lastChar);
      beforeLast = lastChar;
      lastChar = x;
      lastHeld = true;
    } else if (x != kLineFeed) {
      // "end ." becomes "end.", but ") ," keeps its space.
      const bool added = f.spacedPunctuation && lastHeld && lastChar == kSpace &&
                         (cc.isLetter[beforeLast] || beforeLast == kSpace);
      if (lastHeld && !added) w.emit(lastChar);
      beforeLast = lastChar;
      lastChar = x;
      w.emit(x);
      lastHeld = false;
    } else {
      if (lastHeld) {
        // Without CR LF the held byte counts as padding and is dropped unchecked.
        if (!(f.padLineFeeds && !f.crlfLines)) {
          w.emit(lastChar);
          beforeLast = lastChar;
        }
      }
      lastChar = kLineFeed;
      w.emit(kLineFeed);
      lastHeld = false;
      uint8_t t = 0;
      // The byte after the line feed is discarded whatever it is, along with an escape before it.
      if (f.padLineFeeds) skip(t);
    }
  }
  if (lastHeld) w.emit(lastChar);
  return w.bytes();
}

}  // namespace tavik::testing
