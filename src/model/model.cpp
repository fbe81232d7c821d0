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

static_assert(ContextIndex::kMaxWideContexts <= EntryArena::kMaxSlots,
              "owner indexes must fit the arena's link field");

Model::Model(const ModelConfig& config, const ByteHistory& history)
    : config_(config),
      history_(&history),
      highest_(config.order),
      pseudoOrder_(config.pseudoOrder),
      wideSearch_(wideSearchAvailable()),
      matching_(config.params.matchBufferBits > 0) {
  const ModelParams& params = config.params;
  // The pools' sizes: records, their table, and the entry arena of every stored level.
  struct Piece {
    size_t offset, bytes;
  };
  std::array<Piece, kLevelSlots> records{}, tables{}, arenas{};
  std::array<uint32_t, kLevelSlots> arenaSlots{}, slotBytes{};
  size_t total = 0;
  const auto place = [&total](size_t bytes) {
    const Piece piece{total, bytes};
    total += (bytes + 63) & ~size_t{63};
    return piece;
  };
  for (int level = 1; level <= highest_; ++level) {
    Level& lv = levels_[level];
    lv.nextLower = params.nextLowerLevel[level];
    lv.count = params.levelCount[level];
    lv.contextCapacity = params.contextCapacity[level];
    lv.symbolCapacity = params.symbolCapacity[level];
    const bool pseudo = level == kFormatMaxLevel && pseudoOrder_ > 0;
    if (lv.symbolCapacity > 0) {
      slotBytes[level] = level == highest_ ? sizeof(Entry) : sizeof(Slot);
      const uint64_t slots = EntryArena::slotsFor(lv.symbolCapacity, slotBytes[level]);
      if (slots > EntryArena::kMaxSlots) throw Error(Status::kBadOptions);
      arenaSlots[level] = static_cast<uint32_t>(slots);
      arenas[level] = place(size_t{arenaSlots[level]} * slotBytes[level]);
    }
    const uint32_t tableSlots =
        lv.contextCapacity > 0 ? ContextIndex::capacityFor(lv.contextCapacity) : 0;
    if (lv.contextCapacity > 0) {
      // Context indexes must fit the index field of a table word and the owner field of a block
      // word.
      const uint32_t most =
          config.extended ? ContextIndex::kMaxWideContexts : ContextIndex::kMaxContexts;
      if (lv.contextCapacity > most) throw Error(Status::kBadOptions);
      records[level] = place(sizeof(ContextRecord) * size_t{lv.contextCapacity});
      tables[level] = place(sizeof(uint32_t) * size_t{tableSlots});
    }
    lv.index.configure(pseudo, tableSlots, config.extended);
  }
  Piece ring{}, positions{};
  if (matching_) {
    ring = place(size_t{1} << params.matchBufferBits);
    positions = place(size_t{4} << params.matchTableBits);
  }
  try {
    memory_ = PoolMemory(total);
    escape_ = std::make_unique<EscapeEstimator>(config.text, history, config.extended);
  } catch (const std::bad_alloc&) {
    throw Error(Status::kNoMemory);
  }
  allocatedBytes_ = total + EscapeEstimator::tableBytes();
  // Nothing is cleared here: records and arena slots are handed out in order as they are first
  // needed, and the tables start empty as the zeroed memory they are; so set-up and the
  // resident memory of a small input stay small.
  for (int level = 1; level <= highest_; ++level) {
    Level& lv = levels_[level];
    if (lv.symbolCapacity > 0) {
      lv.arena.place(
          static_cast<unsigned char*>(memory_.at(arenas[level].offset, arenas[level].bytes)),
          slotBytes[level], arenaSlots[level]);
    }
    if (lv.contextCapacity > 0) {
      lv.contexts = static_cast<ContextRecord*>(memory_.at(records[level].offset, records[level].bytes));
      lv.index.place(static_cast<uint32_t*>(memory_.at(tables[level].offset, tables[level].bytes)));
    }
  }

  if (matching_) {
    match_.place(static_cast<uint8_t*>(memory_.at(ring.offset, ring.bytes)), params.matchBufferBits,
                 static_cast<uint32_t*>(memory_.at(positions.offset, positions.bytes)),
                 params.matchTableBits);
  }

  // Masks of the meaningful key bytes of each level, in the byte order of the key.
  for (int level = 0; level < kLevelSlots; ++level) {
    uint8_t bytes[8] = {};
    for (int i = 0; i < level && i < 7; ++i) bytes[i] = 0xFF;
    std::memcpy(&keyMask_[level], bytes, 8);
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
         config.pseudoOrder == config_.pseudoOrder && config.extended == config_.extended;
}

// Only what the previous run touched is cleared: records and arena slots are handed out afresh
// from their start without being cleared, and the indexes clear the slots in use.
void Model::reset(const ModelConfig& config, const ByteHistory& history) {
  assert(reusableFor(config));
  config_ = config;
  history_ = &history;
  for (int level = 1; level <= highest_; ++level) {
    Level& lv = levels_[level];
    lv.index.clear(lv.contexts, lv.unusedContext, keyMask_[level]);
  }
  if (matching_) match_.clearTable();
  startState();
}

// The start state of everything but the tables' slots, which are empty when this runs.
void Model::startState() {
  for (int level = 1; level <= highest_; ++level) {
    Level& lv = levels_[level];
    lv.index.restart();
    lv.arena.clear();
    lv.freeContext = kNone;
    lv.unusedContext = 0;
    lv.liveContexts = 0;
    lv.usedEntries = 0;
    lv.carved = 0;
    lv.phase = 0;
  }
  stats_ = {};
  for (int level = 1; level <= highest_; ++level)
    if (levels_[level].symbolCapacity > 0) extendSymbolFreeList(level);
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

ModelStats Model::stats() const {
  ModelStats stats = stats_;
  for (int level = 1; level <= highest_; ++level)
    stats.compactions[level] = levels_[level].arena.compactions();
  return stats;
}

void Model::breakSuccessorChain() {
  settlePending(kNone);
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
  const ContextIndex& index = levels_[level].index;
  const uint64_t key = keyFor(level) & keyMask_[level];
  return index.pseudo() ? index.probePseudo(level, key, (*history_)[6 + pseudoOrder_])
                        : index.probe(level, key);
}

const ContextRecord* Model::lookupContext(int level) const {
  const Level& lv = levels_[level];
  if (!lv.index.placed()) return nullptr;
  uint32_t insertAt;
  const uint32_t i = lv.index.search(lv.contexts, probeFor(level), keyMask_[level], insertAt);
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
    const uint64_t mask = keyMask_[level];
    // A live context with the key is the one a lookup finds: a key has one.
    if (from != nullptr && from->lower != kNone) {
      ContextRecord& y = lv.contexts[from->lower];
      if ((y.first.flags & kLive) != 0 && ((loadKey(y) ^ key) & mask) == 0) return &y;
    }
    const ContextIndex::Probe probe = probeFor(level);
    uint32_t insertAt;
    const uint32_t i = lv.index.search(lv.contexts, probe, mask, insertAt);
    if (i != kNone) {
      if (from != nullptr) from->lower = i;
      return &lv.contexts[i];
    }
    // The next level is looked up next (a new context has no hint): start fetching its slot
    // while this one is created.
    if (lv.nextLower != 0) prefetchSlot(lv.nextLower, historyKey());
    ContextRecord* const r = createContext(level, probe, insertAt);
    if (from != nullptr) from->lower = static_cast<uint32_t>(r - lv.contexts);
    visits_[visitCount_++] = {r, static_cast<uint8_t>(level), false, 0};
    from = r;
    currentLevel_ = lv.nextLower;
  }
  return nullptr;
}

// A new context for the current history, from the free records, else from the records never
// used, else by pruning the level. `insertAt` is its table slot unless pruning changes the table.
ContextRecord* Model::createContext(int level, const ContextIndex::Probe& probe,
                                    uint32_t insertAt) {
  Level& lv = levels_[level];
  if (lv.liveContexts == lv.contextCapacity) {
    do {
      if (level == highest_) settlePending(kNone);
      pruneLevel(level);
    } while (lv.liveContexts == lv.contextCapacity);
    lv.index.search(lv.contexts, probe, keyMask_[level], insertAt);
  }
  uint32_t r;
  if (lv.freeContext != kNone) {
    r = lv.freeContext;
    lv.freeContext = lv.contexts[r].lower;
    if (lv.freeContext != kNone) __builtin_prefetch(&lv.contexts[lv.freeContext], 1);
  } else {
    r = lv.unusedContext++;
  }
  ++lv.liveContexts;
  lv.index.insert(probe, insertAt, r);
  ContextRecord& x = lv.contexts[r];
  const bool grow = lv.index.wantsToGrow(lv.liveContexts);
  const uint64_t key = keyFor(level);
  std::memcpy(x.key, &key, sizeof x.key);  // the bytes beyond the level are masked off
  x.usage = kInitialUsage[level];
  x.total = 0;
  x.symbolCount = 0;
  x.lastHit = 0;
  x.lower = kNone;
  x.block = 0;
  x.first = {};
  x.first.flags = kLive;
  x.first.successor = kNone;
  assert(lv.index.pseudo() ||
         ContextIndex::parityOf(level, loadKey(x) & keyMask_[level]) == lv.index.parityOf(probe));
  if (grow) lv.index.grow(level, lv.contexts, lv.unusedContext, keyMask_[level]);
  return &x;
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
    Level& lv = levels_[level];
    ContextRecord& x = *visit.context;

    if (visit.found) {
      hitUpdate(x, visit.position, level, entryAt(lv, x, visit.position));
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
    } else if (lv.usedEntries < lv.carved) {
      appendSymbol(x, level, symbol, k, f);
    } else {
      // No free entry: the symbol is not added this time, and room is made for later bytes.
      x.first.flags &= static_cast<uint8_t>(~kHasLastHit);
      if (level == highest_) {
        settlePending(kNone);
        nextContext_ = nullptr;
      }
      if (lv.carved < lv.symbolCapacity) {
        extendSymbolFreeList(level);
      } else {
        while (lv.usedEntries == lv.carved) {
          ++stats_.symbolPruneCalls[level];
          pruneLevel(level);
        }
      }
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
  if (blockCapacity(x.block) < n) {
    const uint32_t grown =
        lv.arena.allocate(n, lv.contexts, lv.unusedContext);  // may move x's block
    if (x.block != 0) {
      std::memcpy(lv.arena.at(grown), lv.arena.at(x.block), size_t{n - 1} * lv.arena.slotBytes());
      lv.arena.release(x.block);
    }
    x.block = grown;
  }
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
  ++lv.usedEntries;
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

void Model::extendSymbolFreeList(int level) {
  Level& lv = levels_[level];
  lv.carved = std::min(lv.symbolCapacity, lv.carved + kCarveChunk);
  ++stats_.carvedChunks[level];
}

// A pass over the level's contexts of one bucket parity: contexts in use have their usage
// halved, the others are freed with their entries. The records are taken in index order, and the
// index is then built anew from the live ones; at a pseudo-order level, whose records do not hold
// every byte of their identity, the index's slots are taken instead, in their order.
void Model::pruneLevel(int level) {
  Level& lv = levels_[level];
  ++stats_.pruneCalls[level];
  const uint32_t phase = lv.phase;
  if (lv.index.pseudo()) {
    lv.index.prunePseudo(phase, lv.contexts, keyMask_[level],
                         [&](uint32_t i) { return keepOrFree(level, i); });
  } else {
    bool freed = false;
    for (uint32_t i = 0; i < lv.unusedContext; ++i) {
      const ContextRecord& x = lv.contexts[i];
      if ((x.first.flags & kLive) == 0 ||
          ContextIndex::parityOf(level, loadKey(x) & keyMask_[level]) != phase)
        continue;
      if (!keepOrFree(level, i)) freed = true;
    }
    if (freed) lv.index.refill(level, lv.contexts, lv.unusedContext, keyMask_[level]);
  }
  if (level == highest_) clearDeadSuccessors();
  lv.phase ^= 1;
}

// A context taken by a prune pass: its usage is halved when it is in use (returns true), else
// it is freed with its entries (returns false; its table slot is left to the caller).
bool Model::keepOrFree(int level, uint32_t i) {
  Level& lv = levels_[level];
  ContextRecord& x = lv.contexts[i];
  if (x.usage > 0) {
    x.usage = static_cast<uint8_t>(x.usage >> 1);
    return true;
  }
  x.lower = lv.freeContext;
  lv.freeContext = i;
  --lv.liveContexts;
  x.total = 0;
  x.first.flags = 0;
  if (x.block != 0) {
    lv.usedEntries -= listLength(x) - 1;
    lv.arena.release(x.block);
    x.block = 0;
  }
  ++stats_.contextsFreed[level];
  return false;
}

// Successors that point to contexts freed by the pruning of the highest level are cleared in
// every stored context. The records are taken in index order; those with a zero total are free
// (a stored context always holds a symbol while its level is pruned).
void Model::clearDeadSuccessors() {
  const Level& lv = levels_[highest_];
  ContextRecord* const contexts = lv.contexts;
  const auto clear = [contexts](Entry& e) {
    if (e.successor != kNone && contexts[e.successor].total == 0) e.successor = kNone;
  };
  for (uint32_t i = 0; i < lv.unusedContext; ++i) {
    ContextRecord& x = contexts[i];
    if (x.total == 0) continue;
    clear(x.first);
    if (x.block == 0) continue;
    Entry* const tail = reinterpret_cast<Entry*>(lv.arena.at(x.block));
    const uint32_t length = listLength(x) - 1;
    for (uint32_t j = 0; j < length; ++j) clear(tail[j]);
  }
}

template int Model::codeFirstByte<RangeEncoder>(RangeEncoder&, int, uint32_t);
template int Model::codeFirstByte<RangeDecoder>(RangeDecoder&, int, uint32_t);
template int Model::codeByte<RangeEncoder>(RangeEncoder&, int, uint32_t);
template int Model::codeByte<RangeDecoder>(RangeDecoder&, int, uint32_t);

}  // namespace tavik
