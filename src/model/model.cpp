#include "model/model.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>

#include "coder/range_coder.h"
#include "common/crc16.h"
#include "model/block_search.h"
#include "model/model_coding.h"

namespace tavik {

namespace {
// The match model's ring and position table, in the level store's extra piece.
size_t matchRingBytes(const ModelParams& params) {
  return params.matchBufferBits > 0 ? ((size_t{1} << params.matchBufferBits) + 63) & ~size_t{63}
                                    : 0;
}
size_t matchBytes(const ModelParams& params) {
  return params.matchBufferBits > 0 ? matchRingBytes(params) + (size_t{4} << params.matchTableBits)
                                    : 0;
}
}  // namespace

Model::Model(const ModelConfig& config, const ByteHistory& history)
    : config_(config),
      history_(&history),
      highest_(config.order),
      pseudoOrder_(config.pseudoOrder),
      levels_(config.params, config.order, config.pseudoOrder > 0, config.extended,
              matchBytes(config.params)),
      wideSearch_(wideSearchAvailable()),
      matching_(config.params.matchBufferBits > 0) {
  const ModelParams& params = config.params;
  try {
    escape_ =
        std::make_unique<EscapeEstimator>(config.text, history, config.extended, config.variant);
  } catch (const std::bad_alloc&) {
    throw Error(Status::kNoMemory);
  }
  allocatedBytes_ = levels_.poolBytes() + EscapeEstimator::tableBytes();
  if (matching_) {
    unsigned char* const piece = levels_.extra();
    match_.place(piece, params.matchBufferBits,
                 reinterpret_cast<uint32_t*>(piece + matchRingBytes(params)),
                 params.matchTableBits);
  }

  // The format's model estimates by level; the extended model by the rank of the level among the
  // stored ones, in slots of its own.
  for (int level = 0; level < kLevelSlots; ++level) {
    escapeLevel_[level] = static_cast<uint8_t>(level);
    if (config.extended && params.levelCount[level] != 0)
      escapeLevel_[level] = static_cast<uint8_t>(
          EscapeEstimator::kExtendedBase +
          std::min<int>(params.levelCount[level], EscapeEstimator::kExtendedRanks));
  }

  // The stand-in context while a byte is coded by the fallback tables.
  orderZeroContext_.total = 24;
  orderZeroContext_.symbolCount = 1;
  orderZeroContext_.first.symbol = 0;
  orderZeroContext_.first.freq = 8;
  orderZeroContext_.first.successor = kNone;
  orderZeroContext_.lower = kNone;

  startState();
}

Model::~Model() = default;

bool Model::reusableFor(const ModelConfig& config) const {
  return config.params == config_.params && config.order == config_.order &&
         config.pseudoOrder == config_.pseudoOrder && config.extended == config_.extended &&
         config.variant == config_.variant;
}

// Only what the previous run touched is cleared: records and arena slots are handed out afresh
// from their start without being cleared, and the indexes clear the slots in use.
void Model::reset(const ModelConfig& config, const ByteHistory& history) {
  assert(reusableFor(config));
  config_ = config;
  history_ = &history;
  levels_.clearIndexes();
  levels_.restart();
  if (matching_) match_.clearTable();
  startState();
}

// The start state of everything but the level store, which has its own.
void Model::startState() {
  escape_->reset(config_.text, *history_);
  order0_ = Order0Model();
  orderMinus1_ = OrderMinus1Model();
  if (matching_) match_.restart(*history_);
  repeat_ = RepeatStats();
  stamp_ = kNoStamp;
  currentLevel_ = 0;
  currentContext_ = nullptr;
  visitCount_ = 0;
  exclusionActive_ = false;
  codedLevel_ = 0;
  repeatMissRun_ = 1;
  prediction_ = MatchHint::kNoPrediction;
  pendingContext_ = kNone;
  pendingPosition_ = 0;
  nextContext_ = nullptr;
  levelHits_.fill(0);
  excludeStamp_.fill(kNoStamp);
}

ModelStats Model::stats() const { return levels_.stats(); }

void Model::breakSuccessorChain() {
  settlePendingNone();
  nextContext_ = nullptr;
}

// h[0] ... h[6] in the byte order of a record's key (h[7] is dropped by every level's mask).
uint64_t Model::historyKey() const {
  static_assert(std::endian::native == std::endian::little);
  return history_->recent();
}

// A hash of the level's bytes, h[level - 1] ... h[0], in seven bytes (the key bytes of a record).
// Eight bytes at a time from the most recent.
uint64_t Model::longKey(int level) const { return hashLevel(history_->last(level), level); }

uint64_t Model::longKeyAfter(int level, uint8_t next) const {
  uint8_t bytes[ByteHistory::kLongSize];
  std::memcpy(bytes, history_->last(level - 1), static_cast<size_t>(level - 1));
  bytes[level - 1] = next;
  return hashLevel(bytes, level);
}

uint64_t Model::hashLevel(const uint8_t* bytes, int level) {
  constexpr uint64_t kMix = 0xD6E8FEB86659FD93u;
  uint64_t h = uint64_t(level) * ContextIndex::kKeyHashFactor;
  int n = level;
  for (; n >= 8; n -= 8) {
    uint64_t w;
    std::memcpy(&w, bytes + n - 8, 8);
    h = (h ^ w) * kMix;
    h ^= h >> 32;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, bytes, static_cast<size_t>(n));
    h = (h ^ w) * kMix;
    h ^= h >> 32;
  }
  h *= ContextIndex::kKeyHashFactor;
  return h ^ (h >> 29);
}

[[gnu::always_inline]] inline ContextIndex::Probe Model::probeFor(int level) const {
  return probeWith(level, keyFor(level));
}

[[gnu::always_inline]] inline ContextIndex::Probe Model::probeWith(int level,
                                                                   uint64_t unmasked) const {
  const ContextIndex& index = levels_[level].index;
  const uint64_t key = unmasked & levels_.keyMask(level);
  return index.pseudo() ? index.probePseudo(key, (*history_)[6 + pseudoOrder_]) : index.probe(key);
}

const ContextRecord* Model::lookupContext(int level) const {
  const Level& lv = levels_[level];
  if (!lv.index.placed()) return nullptr;
  uint32_t insertAt;
  const uint32_t i =
      lv.index.search(lv.contexts, probeFor(level), levels_.keyMask(level), insertAt);
  return i == kNone ? nullptr : &lv.contexts[i];
}

// Starts at currentLevel_. `from` is the context just escaped from one level up (or nullptr):
// its hint to the lower context, when it still holds, saves the lookup.
ContextRecord* Model::findContext(ContextRecord* from) {
  const int n = levels_[currentLevel_].count;
  if (currentLevel_ == 0 || n == 0) return nullptr;
  for (int step = 0; step < n; ++step) {
    const int level = currentLevel_;
    Level& lv = levels_[level];
    const uint64_t key = keyFor(level);
    const uint64_t mask = levels_.keyMask(level);
    // A live context with the key is the one a lookup finds: a key has one.
    if (from != nullptr && from->lower != kNone) {
      ContextRecord& y = lv.contexts[from->lower];
      if ((y.first.flags & kLive) != 0 && ((loadKey(y) ^ key) & mask) == 0) return &y;
    }
    const ContextIndex::Probe probe = probeWith(level, key);
    uint32_t insertAt;
    const uint32_t i = lv.index.search(lv.contexts, probe, mask, insertAt);
    if (i != kNone) {
      if (from != nullptr) from->lower = i;
      return &lv.contexts[i];
    }
    // The next level is looked up next (a new context has no hint): start fetching its slot
    // while this one is created.
    if (lv.nextLower != 0) prefetchSlot(lv.nextLower, historyKey());
    ContextRecord* const r = createContext(level, probe, insertAt, key);
    if (from != nullptr) from->lower = static_cast<uint32_t>(r - lv.contexts);
    visits_[visitCount_++] = {r, static_cast<uint8_t>(level), false, 0};
    from = r;
    currentLevel_ = lv.nextLower;
  }
  return nullptr;
}

// A new context for the current history. `insertAt` is its table slot unless pruning changes the
// table: before a pass over the highest level the pending successor is settled (the pass may free
// its context).
[[gnu::always_inline]] inline ContextRecord* Model::createContext(int level,
                                                                  const ContextIndex::Probe& probe,
                                                                  uint32_t insertAt, uint64_t key) {
  if (levels_.contextsFull(level)) {
    if (level == highest_) settlePendingNone();
    levels_.makeContextRoom(level);
    levels_[level].index.search(levels_[level].contexts, probe, levels_.keyMask(level), insertAt);
  }
  return &levels_.create(level, probe, insertAt, key);
}

void Model::updateModel(uint8_t symbol) {
  // F: the entry that held the byte, K: the context it was coded in. K is the last context
  // visited, so it is updated last and the rules below see it unchanged. F lies on K's level,
  // whose arena no other step of this update touches.
  const Slot* f = nullptr;
  if (visitCount_ > 0 && visits_[visitCount_ - 1].found) {
    const VisitRecord& last = visits_[visitCount_ - 1];
    f = last.level == highest_ ? entryAt<sizeof(Entry)>(levels_[last.level], *last.context, last.position)
                               : entryAt<sizeof(Slot)>(levels_[last.level], *last.context, last.position);
  }
  const ContextRecord& k = *currentContext_;

  for (int v = 0; v < visitCount_; ++v) {
    const VisitRecord& visit = visits_[v];
    const int level = visit.level;
    ContextRecord& x = *visit.context;

    if (visit.found) {
      hitUpdate(x, visit.position, level, entryAt(levels_[level], x, visit.position));
    } else if (x.total == 0) {
      // Created for this byte: it gets its first symbol.
      const uint16_t freq = firstSymbolFrequency(k, f, symbol);
      x.first.symbol = symbol;
      x.first.freq = freq;
      x.total = freq;
      if (level == highest_) {
        settlePending(highestIndex(x));
        pendingContext_ = highestIndex(x);
        pendingPosition_ = 0;
        nextContext_ = nullptr;
      }
      x.symbolCount = 1;
      x.first.flags &= static_cast<uint8_t>(~kHasLastHit);
    } else if (levels_.entryFree(level)) {
      appendSymbol(x, level, symbol, k, f);
    } else {
      // No free entry: the symbol is not added this time, and room is made for later bytes.
      x.first.flags &= static_cast<uint8_t>(~kHasLastHit);
      if (level == highest_) {
        settlePendingNone();
        nextContext_ = nullptr;
      }
      levels_.makeEntryRoom(level);
    }
  }
  exclusionActive_ = false;
  visitCount_ = 0;
}

// Appends the symbol at the end of x's list, growing x's block when it is full.
void Model::appendSymbol(ContextRecord& x, int level, uint8_t symbol, const ContextRecord& k, const Slot* f) {
  Level& lv = levels_[level];
  const uint32_t n = listLength(x);  // the new entry's position; below 256 (x lacks the symbol)
  prepareAppend(x, tailOf(lv, x));
  levels_.addEntry(level, x, n);
  Slot& entry = *entryAt(lv, x, n);
  entry.freq = 8;
  x.total = static_cast<uint16_t>(x.total + 8);
  if (f != nullptr) {
    const AppendShare share = appendShare(k, *f, x, symbol);
    entry.freq = static_cast<uint16_t>(entry.freq + share.add);
    x.total = static_cast<uint16_t>(x.total + share.add);
    if (share.favour) {
      x.lastHit = static_cast<uint8_t>(n);
      x.first.flags |= kHasLastHit;
    } else {
      x.first.flags &= static_cast<uint8_t>(~kHasLastHit);
    }
  }
  entry.symbol = symbol;
  entry.flags = 0;
  x.usage = static_cast<uint8_t>(x.usage >> 1);
  if (level == highest_) {
    static_cast<Entry&>(entry).successor = kNone;
    settlePending(highestIndex(x));
    pendingContext_ = highestIndex(x);
    pendingPosition_ = static_cast<uint8_t>(n);
    nextContext_ = nullptr;
  }
  x.symbolCount = static_cast<uint8_t>(x.symbolCount + 1);
}

template int Model::codeFirstByte<RangeEncoder>(RangeEncoder&, int, uint32_t);
template int Model::codeFirstByte<RangeDecoder>(RangeDecoder&, int, uint32_t);
template int Model::codeByte<RangeEncoder>(RangeEncoder&, int, uint32_t);
template int Model::codeByte<RangeDecoder>(RangeDecoder&, int, uint32_t);

}  // namespace tavik
