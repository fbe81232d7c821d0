#pragma once
// The model's coding step, written once for both directions: the encoder knows the byte and
// finds its interval; the decoder asks the coder for the target and finds the byte whose
// interval holds it. Both then narrow the coder's interval with the same triple.
//
// Include this only where the templates are instantiated (model.cpp for the range coder, tests
// for other coders of the same shape).

#include "common/error.h"
#include "model/model.h"
#include "model/update_rules.h"

namespace tavik {

[[gnu::always_inline]] inline void Model::hitUpdate(ContextRecord& x, ListEntry* entry, int level) {
  const EntryPool pool = levels_[level].symbols;
  x.lastHit = entryRef(x, pool, entry);
  if (x.total >= kRescaleLimit[level]) halveContext(x, pool);
  entry->freq = static_cast<uint16_t>(entry->freq + 8);
  x.total = static_cast<uint16_t>(x.total + 8);
  x.usage = static_cast<uint8_t>(x.usage < kUsageCap[level] ? x.usage + 16 : x.usage);
  if (level == highest_) {
    if (pendingEntry_ != nullptr) {
      pendingEntry_->successor = highestIndex(x);
      pendingEntry_ = nullptr;
    }
    const uint32_t successor = static_cast<SymbolEntry*>(entry)->successor;
    if (successor == kNil) {
      nextContext_ = nullptr;
    } else {
      // The next byte starts there: fetch the record while the driver moves on.
      nextContext_ = levels_[highest_].contexts + successor;
      __builtin_prefetch(nextContext_);
    }
  }
}

// Exchanges the contents of two entries of one list (the entries stay where they are); at the
// highest level the successors go with them.
[[gnu::always_inline]] inline void Model::swapContents(ListEntry* a, ListEntry* b, int level) {
  const uint8_t symbol = a->symbol;
  const uint16_t freq = a->freq;
  a->symbol = b->symbol;
  a->freq = b->freq;
  b->symbol = symbol;
  b->freq = freq;
  if (level == highest_) {
    SymbolEntry* const sa = static_cast<SymbolEntry*>(a);
    SymbolEntry* const sb = static_cast<SymbolEntry*>(b);
    const uint32_t successor = sa->successor;
    sa->successor = sb->successor;
    sb->successor = successor;
  }
}

template <class Coder>
bool Model::codeInContext(Coder& coder, int& ch) {
  ContextRecord& x = *currentContext_;
  const int level = currentLevel_;
  const EntryPool pool = levels_[level].symbols;

  const uint32_t e =
      escape_->estimateFirstTry(level, x.symbolCount, x.total, codedLevel_, repeatMissRun_);

  // The repeat bonus raises the lastHit symbol's frequency for this coding only.
  ListEntry* const lastHit = lastHitOf(x, pool);
  uint32_t bonus = 0;
  if (lastHit != nullptr) {
    const int shift =
        firstTryBonusShift(level == highest_, codedLevel_ == highest_, repeat_.shift, repeatMissRun_);
    if (shift >= 0) bonus = repeatBonus(lastHit->freq, static_cast<unsigned>(shift));
    lastHit->freq = static_cast<uint16_t>(lastHit->freq + bonus);
  }
  const uint32_t symbolTotal = uint32_t{x.total} + bonus;
  const uint32_t total = symbolTotal + e;

  ListEntry* p = &x.first;
  ListEntry* pred = nullptr;
  uint32_t cum = 0;
  bool found;
  if constexpr (Coder::kDecoding) {
    const uint32_t t = coder.getFreq(total);
    found = t < symbolTotal;
    if (found) {
      while (cum + p->freq <= t) {
        cum += p->freq;
        pred = p;
        if (p->next == kNil) [[unlikely]]
          failCorrupt();
        p = pool.at(p->next);
      }
    }
  } else {
    // Every symbol passed is stamped as excluded on the way: on an escape the walk has then
    // excluded the whole list, and on a hit no exclusion is read again for this byte.
    for (;;) {
      if (p->symbol == ch) {
        found = true;
        break;
      }
      excludeStamp_[p->symbol] = stamp_;
      if (p->next == kNil) {
        found = false;
        break;
      }
      cum += p->freq;
      pred = p;
      p = pool.at(p->next);
    }
  }

  if (found) {
    VisitRecord& visit = visits_[visitCount_++];
    visit = {static_cast<uint8_t>(level), true, p};
    coder.code(cum, p->freq, total);
    escape_->firstTryHit();
    if (lastHit != nullptr) {
      lastHit->freq = static_cast<uint16_t>(lastHit->freq - bonus);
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
    if (pred != nullptr && p->freq > pred->freq) {
      swapContents(p, pred, level);
      visit.entry = pred;
      if (pendingEntry_ == p) pendingEntry_ = static_cast<SymbolEntry*>(pred);
      p = pred;
    }
    ch = p->symbol;
    return true;
  }

  coder.code(symbolTotal, e, total);
  ListEntry* const last = Coder::kDecoding ? excludeAll(x, pool) : p;
  ++repeatMissRun_;
  exclusionActive_ = true;
  if (lastHit != nullptr) lastHit->freq = static_cast<uint16_t>(lastHit->freq - bonus);
  escape_->firstTryEscape();
  visits_[visitCount_++] = {static_cast<uint8_t>(level), false, last};
  return false;
}

template <class Coder>
bool Model::codeExcluded(Coder& coder, int& ch) {
  ContextRecord& x = *currentContext_;
  const int level = currentLevel_;
  const EntryPool pool = levels_[level].symbols;
  const uint32_t stamp = stamp_;

  const uint32_t e = escape_->estimateAfterEscape(level, x.symbolCount, x.total);

  // The bonus is given even when the lastHit symbol is excluded; it then has no effect.
  ListEntry* const lastHit = lastHitOf(x, pool);
  uint32_t bonus = 0;
  if (lastHit != nullptr) {
    bonus = repeatBonus(lastHit->freq, repeat_.shift);
    lastHit->freq = static_cast<uint16_t>(lastHit->freq + bonus);
  }

  ListEntry* p = nullptr;
  ListEntry* last = &x.first;  // the list's last entry
  uint32_t cum = 0;
  uint32_t offered = 0;  // sum of the frequencies of the symbols not excluded
  if constexpr (Coder::kDecoding) {
    // One walk gathers the symbols offered; the search and the exclusion use the gathered ones.
    int n = 0;
    for (ListEntry* s = &x.first;; s = pool.at(s->next)) {
      if (excludeStamp_[s->symbol] != stamp) {
        offered_[n++] = s;
        offered += s->freq;
      }
      if (s->next == kNil) {
        last = s;
        break;
      }
    }
    offeredCount_ = n;
    const uint32_t t = coder.getFreq(offered + e);
    if (t < offered) {
      for (int i = 0;; ++i) {
        ListEntry* s = offered_[i];
        if (cum + s->freq > t) {
          p = s;
          break;
        }
        cum += s->freq;
      }
    }
  } else {
    // Symbols are stamped as they are passed (as in codeInContext).
    for (ListEntry* s = &x.first;; s = pool.at(s->next)) {
      if (excludeStamp_[s->symbol] != stamp) {
        if (s->symbol == ch) {
          p = s;
          cum = offered;
        }
        offered += s->freq;
        excludeStamp_[s->symbol] = stamp;
      }
      if (s->next == kNil) {
        last = s;
        break;
      }
    }
  }
  const uint32_t total = offered + e;

  if (p != nullptr) {
    VisitRecord& visit = visits_[visitCount_++];
    visit = {static_cast<uint8_t>(level), true, p};
    coder.code(cum, p->freq, total);
    escape_->afterEscapeHit();
    if (lastHit != nullptr) lastHit->freq = static_cast<uint16_t>(lastHit->freq - bonus);
    // Straight to the front when at least as frequent as the first entry.
    if (p->freq >= x.first.freq) {
      if (p != &x.first) swapContents(p, &x.first, level);
      p = &x.first;
      visit.entry = p;
    }
    ch = p->symbol;
    return true;
  }

  if (lastHit != nullptr) lastHit->freq = static_cast<uint16_t>(lastHit->freq - bonus);
  coder.code(offered, e, total);
  if constexpr (Coder::kDecoding) {
    for (int i = 0; i < offeredCount_; ++i) excludeStamp_[offered_[i]->symbol] = stamp;
  }
  visits_[visitCount_++] = {static_cast<uint8_t>(level), false, last};
  escape_->afterEscapeEscape();
  return false;
}

template <class Coder>
int Model::codeFallback(Coder& coder, int ch) {
  currentContext_ = &orderZeroContext_;
  int p = Coder::kDecoding ? 0 : order0_.rankOf[ch];
  const int coded = order0_.code(coder, p, excludeStamp_.data(), stamp_);
  if (coded != Order0Model::kEscape) {
    p = coded;
    ch = order0_.symbolAt[p];
    ++levelHits_[0 + 1];
  } else {
    ch = orderMinus1_.code(coder, ch);
    ++levelHits_[-1 + 1];
    if (orderMinus1_.exhausted()) order0_.removeEscape();
    p = order0_.rankOf[ch];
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
  order0_.update(order0_.rankOf[ch], levelHits_[0 + 1], levelHits_[highest_ + 1]);
  currentContext_ = &orderZeroContext_;
  codedLevel_ = 0;
  updateModel(static_cast<uint8_t>(ch));
  return ch;
}

template <class Coder>
int Model::codeByte(Coder& coder, int ch, uint32_t stamp) {
  stamp_ = stamp;
  currentLevel_ = highest_;
  if (nextContext_ != nullptr) {
    currentContext_ = contextAtLevel_[highest_] = nextContext_;
    if (codeInContext(coder, ch)) {
      // The common case: found in the first context tried, which is the only one visited, so
      // the update is the hit case alone.
      ++levelHits_[highest_ + 1];
      codedLevel_ = static_cast<uint8_t>(highest_);
      hitUpdate(*currentContext_, visits_[0].entry, highest_);
      visitCount_ = 0;
      return ch;
    }
    currentLevel_ = levels_[highest_].nextLower;
  }
  for (;;) {
    ContextRecord* x = findContext();
    if (x == nullptr) break;
    currentContext_ = x;
    const bool found = exclusionActive_ ? codeExcluded(coder, ch) : codeInContext(coder, ch);
    if (found) {
      ++levelHits_[currentLevel_ + 1];
      codedLevel_ = static_cast<uint8_t>(currentLevel_);
      updateModel(static_cast<uint8_t>(ch));
      return ch;
    }
    currentLevel_ = levels_[currentLevel_].nextLower;
  }
  ch = codeFallback(coder, ch);
  updateModel(static_cast<uint8_t>(ch));
  return ch;
}

}  // namespace tavik
