#pragma once
// The model's coding step, written once for both directions: the encoder knows the byte and
// finds its interval; the decoder asks the coder for the target and finds the byte whose
// interval holds it. Both then narrow the coder's interval with the same triple.
//
// Include this only where the templates are instantiated (model.cpp for the range coder, tests
// for other coders of the same shape).

#include "common/error.h"
#include "model/model.h"
#include "model/block_search.h"
#include "model/update_rules.h"

namespace tavik {

[[gnu::always_inline]] inline void Model::hitUpdate(ContextRecord& x, uint32_t position, int level,
                                                    Slot* entry) {
  const Level& lv = levels_[level];
  x.lastHit = static_cast<uint8_t>(position);
  x.first.flags |= kHasLastHit;
  if (x.total >= kRescaleLimit[level]) halveContext(x, tailOf(lv, x));
  entry->freq = static_cast<uint16_t>(entry->freq + 8);
  x.total = static_cast<uint16_t>(x.total + 8);
  x.usage = static_cast<uint8_t>(x.usage + (16u & (0u - static_cast<uint32_t>(x.usage < kUsageCap[level]))));
  if (level == highest_) {
    settlePending(highestIndex(x));
    // The next byte starts there (codeInContext fetches its record when it finds the symbol).
    const uint32_t successor = static_cast<Entry*>(entry)->successor;
    if (successor == kNone) {
      nextContext_ = nullptr;
    } else {
      nextContext_ = lv.contexts + (successor & kSuccessorIndexMask);
      nextSuccessor_ = successor;
    }
  }
}

// Long lists below the highest level (binary data) make this a loop of many turns: the stride is
// a constant and eight entries are stamped per turn.
template <uint32_t kStride>
[[gnu::always_inline]] inline void Model::excludeAll(const ContextRecord& x,
                                                     const unsigned char* block, uint32_t count) {
  const uint32_t stamp = stamp_;
  uint32_t* const stamps = excludeStamp_.data();
  stamps[x.first.symbol] = stamp;
  const unsigned char* p = block;
  const unsigned char* const end = block + size_t{count} * kStride;
  for (const unsigned char* const groupsEnd = block + size_t{count / 8 * 8} * kStride;
       p != groupsEnd; p += 8 * kStride) {
    stamps[p[0]] = stamp;
    stamps[p[kStride]] = stamp;
    stamps[p[2 * kStride]] = stamp;
    stamps[p[3 * kStride]] = stamp;
    stamps[p[4 * kStride]] = stamp;
    stamps[p[5 * kStride]] = stamp;
    stamps[p[6 * kStride]] = stamp;
    stamps[p[7 * kStride]] = stamp;
  }
  for (; p != end; p += kStride) stamps[*p] = stamp;
}

// Exchanges the contents of two entries of one list (the entries stay where they are); at the
// highest level the successors go with them. The first entry's flags stay.
template <bool kHighest>
[[gnu::always_inline]] inline void swapContents(Slot* a, Slot* b) {
  const uint8_t symbol = a->symbol;
  const uint16_t freq = a->freq;
  a->symbol = b->symbol;
  a->freq = b->freq;
  b->symbol = symbol;
  b->freq = freq;
  if constexpr (kHighest) {
    Entry* const ea = static_cast<Entry*>(a);
    Entry* const eb = static_cast<Entry*>(b);
    const uint32_t successor = ea->successor;
    ea->successor = eb->successor;
    eb->successor = successor;
  }
}

// The repeat bonus raises the lastHit symbol's frequency (entry, or none) for one coding step; the
// guard lowers it again when the step ends, on every path (a corrupt stream's throw included).
class RepeatBonusGuard {
 public:
  RepeatBonusGuard(Slot* entry, uint32_t bonus) : entry_(entry) {
    if (entry_ != nullptr) {
      freq_ = entry_->freq;
      entry_->freq = static_cast<uint16_t>(freq_ + bonus);
    }
  }
  RepeatBonusGuard(const RepeatBonusGuard&) = delete;
  RepeatBonusGuard& operator=(const RepeatBonusGuard&) = delete;
  ~RepeatBonusGuard() {
    if (entry_ != nullptr) entry_->freq = freq_;
  }

 private:
  Slot* const entry_;
  uint16_t freq_ = 0;  // without the bonus
};

// The encoder's search: the entry of x holding ch (the first entry in the record, then the `rest`
// entries of the block), or nullptr. Short lists are walked inline.
template <uint32_t kStride>
[[gnu::always_inline]] inline Model::Located Model::locate(ContextRecord& x, unsigned char* block,
                                                           uint32_t rest, int ch) const {
  if (x.first.symbol == ch) return {&x.first, 0, 0};
  BlockSearch r{0, x.first.freq};
  if (rest <= 4) {
    for (; r.index < rest; ++r.index) {
      const Slot* const s = reinterpret_cast<const Slot*>(block + size_t{r.index} * kStride);
      if (s->symbol == ch) break;
      r.cum += s->freq;
    }
  } else {
    r = findSymbol<kStride>(block, rest, static_cast<uint8_t>(ch), x.first.freq, wideSearch_);
  }
  if (r.index == rest) return {nullptr, r.cum, 0};
  return Located::inBlock<kStride>(block, r.index, r.cum);
}

// The decoder's search: the entry of x whose interval holds the target t, or nullptr when t lies
// beyond the symbols' `symbolTotal` (an escape).
template <uint32_t kStride>
[[gnu::always_inline]] inline Model::Located Model::locateTarget(ContextRecord& x,
                                                                 unsigned char* block,
                                                                 uint32_t rest, uint32_t t,
                                                                 uint32_t symbolTotal) const {
  if (t >= symbolTotal) return {nullptr, 0, 0};
  if (t < x.first.freq) return {&x.first, 0, 0};
  const BlockSearch r = findTarget<kStride>(block, rest, t, x.first.freq, wideSearch_);
  if (r.index == rest) [[unlikely]]
    failCorrupt();
  return Located::inBlock<kStride>(block, r.index, r.cum);
}

template <bool kHighest, bool kAlone, class Coder>
[[gnu::always_inline]] inline bool Model::codeInContext(Coder& coder, int& ch) {
  constexpr uint32_t kStride = kHighest ? sizeof(Entry) : sizeof(Slot);
  ContextRecord& x = *currentContext_;
  const int level = currentLevel_;
  const Level& lv = levels_[level];
  const uint32_t length = listLength(x);
  unsigned char* const block =
      lv.arena.base() + size_t{blockOffset(x.block)} * kStride;  // entries 1 ...
  const auto at = [&x, block](uint32_t i) { return entryOf(x, block, kStride, 0, i); };
  __builtin_prefetch(block);

  MatchHint hint = prediction_;
  if (hint != MatchHint::kNoPrediction && match_.predicted() != x.first.symbol)
    hint = MatchHint::kOther;
  const uint32_t e = escape_->estimateFirstTry(escapeLevel_[level], x.symbolCount, x.total,
                                               escapeLevel_[codedLevel_], repeatMissRun_, hint);

  Slot* const lastHit = (x.first.flags & kHasLastHit) != 0 ? at(x.lastHit) : nullptr;
  uint32_t bonus = 0;
  if (lastHit != nullptr) {
    const int shift =
        firstTryBonusShift(kHighest, codedLevel_ == highest_, repeat_.shift, repeatMissRun_);
    if (shift >= 0) bonus = repeatBonus(lastHit->freq, static_cast<unsigned>(shift));
  }
  const uint32_t symbolTotal = uint32_t{x.total} + bonus;
  const uint32_t total = symbolTotal + e;
  const uint32_t rest = length - 1;  // entries in the block

  // The coding step: the symbol's interval, or the escape's.
  Located hit;
  {
    const RepeatBonusGuard raised(lastHit, bonus);
    if constexpr (Coder::kDecoding)
      hit = locateTarget<kStride>(x, block, rest, coder.getFreq(total), symbolTotal);
    else
      hit = locate<kStride>(x, block, rest, ch);
    hit.code(coder, symbolTotal, e, total);
  }
  Slot* p = hit.entry;

  if (p != nullptr) {
    const uint32_t position = hit.position;
    if constexpr (kHighest) {
      // The next byte very probably starts in this symbol's successor: fetch its record while
      // this one is coded and the model updated.
      const uint32_t successor = static_cast<Entry*>(p)->successor;
      if (successor != kNone)
        __builtin_prefetch(&lv.contexts[successor & kSuccessorIndexMask]);
      else  // the next byte starts with a lookup
        prefetchLookups(historyKey() << 8 | p->symbol);
    }
    uint32_t endsAt = position;  // where the symbol ends up
    escape_->firstTryHit();
    if (lastHit != nullptr) {
      if (x.symbolCount > 1) {
        if (p == lastHit) {
          ++repeat_.hits;
          repeatMissRun_ = 0;
        } else {
          ++repeat_.misses;
          ++repeatMissRun_;
        }
      }
    } else {
      repeatMissRun_ = 1;
    }
    // Move forward one place when more frequent than the predecessor; only the contents move.
    if (position > 0) {
      Slot* const pred = at(position - 1);
      if (p->freq > pred->freq) {
        swapContents<kHighest>(p, pred);
        --endsAt;
        if (kHighest && pendingContext_ == highestIndex(x) && pendingPosition_ == position) --pendingPosition_;
        p = pred;
      }
    }
    if constexpr (kAlone)
      hit_ = {p, static_cast<uint8_t>(endsAt)};
    else
      visits_[visitCount_++] = {&x, static_cast<uint8_t>(level), true,
                                static_cast<uint8_t>(endsAt)};
    ch = p->symbol;
    return true;
  }

  // On an escape every symbol is stamped as excluded (after a hit no exclusion is read again for
  // this byte).
  excludeAll<kStride>(x, block, rest);
  ++repeatMissRun_;
  exclusionActive_ = true;
  escape_->firstTryEscape();
  visits_[visitCount_++] = {&x, static_cast<uint8_t>(level), false, 0};
  return false;
}

// The encoder's search after an escape: the entry of x holding ch, from the pass over x's block
// (nullptr when x lacks ch). Only symbols offered count for the cumulative frequency.
[[gnu::always_inline]] inline Model::Located Model::locateOffered(ContextRecord& x,
                                                                  unsigned char* block,
                                                                  uint32_t rest, int ch,
                                                                  bool firstOffered,
                                                                  const ExcludedPass& pass) {
  if (firstOffered && x.first.symbol == ch) return {&x.first, 0, 0};
  if (pass.index == rest) return {nullptr, 0, 0};
  return Located::inBlock<sizeof(Slot)>(block, pass.index, pass.cum);
}

// The decoder's search after an escape: the entry of x whose offered interval holds the target t
// (the offered frequencies of the block's entries are in offeredFreq_, the first entry's is
// `firstFreq`), or nullptr when t lies beyond the `offered` total (an escape).
[[gnu::always_inline]] inline Model::Located Model::locateOfferedTarget(ContextRecord& x,
                                                                        unsigned char* block,
                                                                        uint32_t rest, uint32_t t,
                                                                        uint32_t offered,
                                                                        uint32_t firstFreq) const {
  if (t >= offered) return {nullptr, 0, 0};
  if (t < firstFreq) return {&x.first, 0, 0};
  const BlockSearch r = findTargetIn(offeredFreq_.data(), rest, t, firstFreq, wideSearch_);
  return Located::inBlock<sizeof(Slot)>(block, r.index, r.cum);
}

// Never at the highest level: it is always the first level tried.
template <class Coder>
bool Model::codeExcluded(Coder& coder, int& ch) {
  constexpr uint32_t kStride = sizeof(Slot);
  ContextRecord& x = *currentContext_;
  const int level = currentLevel_;
  const Level& lv = levels_[level];
  const uint32_t stamp = stamp_;
  const uint32_t length = listLength(x);
  unsigned char* const block =
      lv.arena.base() + size_t{blockOffset(x.block)} * kStride;  // entries 1 ...
  const auto at = [&x, block](uint32_t i) { return entryOf(x, block, kStride, 0, i); };

  const uint32_t e = escape_->estimateAfterEscape(escapeLevel_[level], x.symbolCount, x.total);

  // The bonus is given even when the lastHit symbol is excluded; it then has no effect.
  Slot* const lastHit = (x.first.flags & kHasLastHit) != 0 ? at(x.lastHit) : nullptr;
  const uint32_t bonus = lastHit != nullptr ? repeatBonus(lastHit->freq, repeat_.shift) : 0;
  const uint32_t rest = length - 1;

  // The coding step. One pass over the list: the sum of the offered (not excluded) frequencies.
  // The encoder finds its symbol on the way (it is never excluded: a context above would have
  // offered it); the decoder keeps each entry's offered frequency for its search.
  Located hit;
  {
    const RepeatBonusGuard raised(lastHit, bonus);
    const bool firstOffered = excludeStamp_[x.first.symbol] != stamp;
    const uint32_t firstFreq = firstOffered ? x.first.freq : 0;
    const ExcludedPass pass =
        passExcluded(block, rest, excludeStamp_.data(), stamp, Coder::kDecoding ? -1 : ch,
                     offeredFreq_.data(), firstFreq, wideSearch_);
    const uint32_t offered = pass.offered;
    const uint32_t total = offered + e;
    if constexpr (Coder::kDecoding)
      hit = locateOfferedTarget(x, block, rest, coder.getFreq(total), offered, firstFreq);
    else
      hit = locateOffered(x, block, rest, ch, firstOffered, pass);
    hit.code(coder, offered, e, total);
  }
  Slot* p = hit.entry;

  if (p != nullptr) {
    VisitRecord& visit = visits_[visitCount_++];
    visit = {&x, static_cast<uint8_t>(level), true, static_cast<uint8_t>(hit.position)};
    escape_->afterEscapeHit();
    // Straight to the front when at least as frequent as the first entry.
    if (p->freq >= x.first.freq) {
      if (p != &x.first) swapContents<false>(p, &x.first);
      p = &x.first;
      visit.position = 0;
    }
    ch = p->symbol;
    return true;
  }

  excludeAll<kStride>(x, block, rest);
  visits_[visitCount_++] = {&x, static_cast<uint8_t>(level), false, 0};
  escape_->afterEscapeEscape();
  return false;
}

template <class Coder>
int Model::codeFallback(Coder& coder, int ch) {
  currentContext_ = &orderZeroContext_;
  int p = Coder::kDecoding ? 0 : order0_.rankOf(ch);
  const int coded = order0_.code(coder, p, excludeStamp_.data(), stamp_, wideSearch_);
  if (coded != Order0Model::kEscape) {
    p = coded;
    ch = order0_.symbolAt(p);
    ++levelHits_[0 + 1];
  } else {
    ch = orderMinus1_.code(coder, ch);
    ++levelHits_[-1 + 1];
    if (orderMinus1_.exhausted()) order0_.removeEscape();
    p = order0_.rankOf(ch);
  }
  order0_.update(p, levelHits_[0 + 1], levelHits_[highest_ + 1]);
  codedLevel_ = 0;
  return ch;
}

template <class Coder>
int Model::codeFirstByte(Coder& coder, int ch, uint32_t stamp) {
  stamp_ = stamp;
  ch = orderMinus1_.code(coder, ch);
  ++levelHits_[-1 + 1];
  if (orderMinus1_.exhausted()) order0_.removeEscape();
  order0_.update(order0_.rankOf(ch), levelHits_[0 + 1], levelHits_[highest_ + 1]);
  currentContext_ = &orderZeroContext_;
  codedLevel_ = 0;
  updateModel(static_cast<uint8_t>(ch));
  return ch;
}

// A coder that narrows nothing: the contexts learn a byte that the repeat predictor coded.
struct SilentCoder {
  static constexpr bool kDecoding = false;
  void code(uint32_t, uint32_t, uint32_t) {}
};

template <class Coder> bool Model::codePrediction(Coder& coder, int ch) {
  match_.catchUp(*history_);
  prediction_ = MatchHint::kNoPrediction;
  if (!match_.active()) return false;
  uint16_t& p = match_.confidence();
  const uint32_t predicted = match_.predicted();
  if (p < MatchModel::kLeastCoded) {
    learnPrediction_ = &p;
    prediction_ = MatchHint::kSameNotCoded;
    return false;
  }
  bool held;
  if constexpr (Coder::kDecoding)
    held = coder.getFreq(MatchModel::kOne) < p;
  else
    held = static_cast<uint32_t>(ch) == predicted;
  if (held)
    coder.code(0, p, MatchModel::kOne);
  else
    coder.code(p, MatchModel::kOne - p, MatchModel::kOne);
  MatchModel::learn(p, held);
  prediction_ = held ? MatchHint::kSameHeld : MatchHint::kSameFailed;
  return held;
}

template <class Coder>
int Model::codeByte(Coder& coder, int ch, uint32_t stamp) {
  // Without the repeat predictor straight to the contexts: the predictor's steps, kept apart,
  // do not make every byte save and restore their registers.
  if (!matching_) return codeInModel(coder, ch, stamp);
  return codeWithPrediction(coder, ch, stamp);
}

template <class Coder> int Model::codeWithPrediction(Coder& coder, int ch, uint32_t stamp) {
  if (codePrediction(coder, ch)) {
    // Deep in a long repeat the contexts learn nothing new: they are left as they are.
    if (match_.length() >= MatchModel::kUnlearnedLength) {
      breakSuccessorChain();
      return match_.predicted();
    }
    SilentCoder silent;
    return codeInModel(silent, match_.predicted(), stamp);
  }
  if (learnPrediction_ != nullptr) {
    // Not coded: the prediction learns from the byte the contexts code.
    const uint32_t predicted = match_.predicted();
    ch = codeInModel(coder, ch, stamp);
    MatchModel::learn(*learnPrediction_, static_cast<uint32_t>(ch) == predicted);
    learnPrediction_ = nullptr;
    return ch;
  }
  return codeInModel(coder, ch, stamp);
}

template <class Coder> int Model::codeInModel(Coder& coder, int ch, uint32_t stamp) {
  stamp_ = stamp;
  currentLevel_ = highest_;
  ContextRecord* const first =
      nextContext_ != nullptr && LevelStore::follows(*nextContext_, nextSuccessor_) ? nextContext_
                                                                                    : nullptr;
  ContextRecord* from = nullptr;
  if (first != nullptr) {
    currentContext_ = first;
    // Should the byte escape, the context below comes next.
    if (first->lower != kNone) __builtin_prefetch(&levels_[levels_[highest_].nextLower].contexts[first->lower]);
    if (codeInContext<true, true>(coder, ch)) {
      // The common case: found in the first context tried, which is the only one visited, so
      // the update is the hit case alone.
      ++levelHits_[highest_ + 1];
      codedLevel_ = static_cast<uint8_t>(highest_);
      hitUpdate(*currentContext_, hit_.position, highest_, hit_.entry);
      return ch;
    }
    from = currentContext_;
    currentLevel_ = levels_[highest_].nextLower;
  }
  for (;;) {
    ContextRecord* x = findContext(from);
    if (x == nullptr) break;
    currentContext_ = x;
    const bool found = exclusionActive_            ? codeExcluded(coder, ch)
                       : currentLevel_ == highest_ ? codeInContext<true, false>(coder, ch)
                                                   : codeInContext<false, false>(coder, ch);
    if (found) {
      ++levelHits_[currentLevel_ + 1];
      codedLevel_ = static_cast<uint8_t>(currentLevel_);
      // Found below the highest level, the byte leaves no successor: the next byte starts with
      // a lookup, whose slot is fetched during the update.
      if (currentLevel_ != highest_) prefetchLookups(historyKey() << 8 | static_cast<uint8_t>(ch));
      updateModel(static_cast<uint8_t>(ch));
      return ch;
    }
    from = x;
    currentLevel_ = levels_[currentLevel_].nextLower;
  }
  ch = codeFallback(coder, ch);
  prefetchLookups(historyKey() << 8 | static_cast<uint8_t>(ch));
  updateModel(static_cast<uint8_t>(ch));
  return ch;
}

}  // namespace tavik
