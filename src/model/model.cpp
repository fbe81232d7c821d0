#include "model/model.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <cassert>

#include "coder/range_coder.h"
#include "common/crc16.h"
#include "model/block_search.h"
#include "model/model_coding.h"

namespace tavik {

namespace {

// Table words: the context's index + 2 in the low bits (kEmptySlot, kFreedSlot), then the parity
// of its bucket, then the check value.
constexpr uint32_t kEmptySlot = 0;
constexpr uint32_t kFreedSlot = 1;
constexpr uint32_t kTableIndexMask = (1u << 20) - 1;
constexpr uint32_t kParityBit = 1u << 20;
constexpr uint32_t kCheckShift = 21;

uint64_t keyHash(uint64_t key) { return key * Model::kKeyHashFactor; }
// The probe's start for a hash: its top 32 bits scaled to the table size.
uint32_t homeSlot(uint64_t hash, uint32_t size) {
  return static_cast<uint32_t>(((hash >> 32) * size) >> 32);
}

}  // namespace

Model::Model(const ModelConfig& config, const ByteHistory& history)
    : config_(config),
      history_(&history),
      highest_(config.order),
      pseudoOrder_(config.pseudoOrder),
      wideSearch_(wideSearchAvailable()) {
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
    lv.pseudo = level == kMaxLevel && pseudoOrder_ > 0;
    if (lv.symbolCapacity > 0) {
      slotBytes[level] = level == highest_ ? sizeof(Entry) : sizeof(Slot);
      const uint64_t slots = EntryArena::slotsFor(lv.symbolCapacity, slotBytes[level]);
      if (slots > EntryArena::kMaxSlots) throw Error(Status::kBadOptions);
      arenaSlots[level] = static_cast<uint32_t>(slots);
      arenas[level] = place(size_t{arenaSlots[level]} * slotBytes[level]);
    }
    if (lv.contextCapacity > 0) {
      // Context indexes must fit the index field of a table word and the owner field of a block
      // word. A fifth more slots than contexts keeps probes short; freed slots are swept out
      // when they pass an eighth of the table, so an empty slot always ends a probe.
      if (lv.contextCapacity + 2 > kTableIndexMask) throw Error(Status::kBadOptions);
      records[level] = place(sizeof(ContextRecord) * size_t{lv.contextCapacity});
      lv.tableCapacity = (lv.contextCapacity + lv.contextCapacity / 4 + 16 + 15) & ~15u;
      tables[level] = place(sizeof(uint32_t) * lv.tableCapacity);
    }
  }
  try {
    memory_ = PoolMemory(total);
    escape_ = std::make_unique<EscapeEstimator>(config.text, history);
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
      lv.table = static_cast<uint32_t*>(memory_.at(tables[level].offset, tables[level].bytes));
    }
  }

  // Masks of the meaningful key bytes of each level, in the byte order of the key.
  for (int level = 0; level < kLevelSlots; ++level) {
    uint8_t bytes[8] = {};
    for (int i = 0; i < level && i < 7; ++i) bytes[i] = 0xFF;
    std::memcpy(&keyMask_[level], bytes, 8);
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
         config.pseudoOrder == config_.pseudoOrder;
}

// A table starts small (a fraction of what its records need at most), so that the slots of a
// model that is not full lie close together; at a pseudo-order level it has its full size from
// the start, since it cannot be filled anew from the records.
uint32_t Model::startingTableSize(const Level& lv) {
  constexpr uint32_t kStartingSlots = 4096;
  return lv.pseudo ? lv.tableCapacity : std::min(lv.tableCapacity, kStartingSlots);
}

// Only what the previous run touched is cleared: records and arena slots are handed out afresh
// from their start without being cleared; a table is cleared slot by slot through the records
// it holds when they are few, and whole otherwise.
void Model::reset(const ModelConfig& config, const ByteHistory& history) {
  assert(reusableFor(config));
  config_ = config;
  history_ = &history;
  for (int level = 1; level <= highest_; ++level) {
    Level& lv = levels_[level];
    if (lv.table == nullptr) continue;
    if (lv.pseudo || lv.unusedContext > lv.tableSize / 16) {
      std::memset(lv.table, 0, sizeof(uint32_t) * lv.tableSize);
      continue;
    }
    // (Slots beyond the size the table starts with again are cleared when it grows.)
    const uint64_t mask = keyMask_[level];
    for (uint32_t i = 0; i < lv.unusedContext; ++i) {
      if ((lv.contexts[i].first.flags & kLive) == 0) continue;
      uint32_t at = homeSlot(keyHash(loadKey(lv.contexts[i]) & mask), lv.tableSize);
      while ((lv.table[at] & kTableIndexMask) != i + 2) at = at + 1 == lv.tableSize ? 0 : at + 1;
      lv.table[at] = kEmptySlot;
    }
  }
  startState();
}

// The start state of everything but the tables' slots, which are empty when this runs.
void Model::startState() {
  for (int level = 1; level <= highest_; ++level) {
    Level& lv = levels_[level];
    lv.tombstones = 0;
    lv.tableSize = startingTableSize(lv);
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
  repeat_ = RepeatStats();
  stamp_ = kNoStamp;
  currentLevel_ = 0;
  currentContext_ = nullptr;
  visitCount_ = 0;
  exclusionActive_ = false;
  codedLevel_ = 0;
  repeatMissRun_ = 1;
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


// The check value holds hash bits outside those that choose the start slot; at a pseudo-order
// level it holds the byte beyond the key that chose the bucket (and three hash bits).
[[gnu::always_inline]] inline Model::Probe Model::probeFor(int level) const {
  const Level& lv = levels_[level];
  const uint64_t key = historyKey() & keyMask_[level];
  if (lv.pseudo) {
    const uint32_t extra = (*history_)[6 + pseudoOrder_];
    const uint64_t hash = keyHash(key | uint64_t{extra} << 56);
    const uint32_t check = extra << 3 | static_cast<uint32_t>(hash >> 20 & 7);
    const uint32_t parity = parityOfKey(level, (key & ~(uint64_t{0xFF} << 48)) | uint64_t{extra} << 48);
    return {check << kCheckShift | parity << 20, homeSlot(hash, lv.tableSize), key};
  }
  const uint64_t hash = keyHash(key);
  const uint32_t check = static_cast<uint32_t>(hash >> 20 & 0x7FF);
  return {check << kCheckShift | parityOfKey(level, key) << 20, homeSlot(hash, lv.tableSize), key};
}

// The start slot of a context's table word, from its record (and the word's check value).
uint32_t Model::homeOf(int level, uint32_t word) const {
  const Level& lv = levels_[level];
  const uint64_t key = loadKey(lv.contexts[(word & kTableIndexMask) - 2]) & keyMask_[level];
  const uint64_t hashed = lv.pseudo ? key | uint64_t{word >> (kCheckShift + 3)} << 56 : key;
  return homeSlot(keyHash(hashed), lv.tableSize);
}

[[gnu::always_inline]] inline uint32_t Model::searchTable(const Level& lv, const Probe& probe, uint64_t mask,
                                                          uint32_t& insertAt) {
  insertAt = kNone;
  uint32_t at = probe.home;
  for (;;) {
    const uint32_t word = lv.table[at];
    if (word == kEmptySlot) {
      if (insertAt == kNone) insertAt = at;
      return kNone;
    }
    if (word == kFreedSlot) {
      if (insertAt == kNone) insertAt = at;
    } else if ((word & ~kTableIndexMask) == probe.word) {
      const uint32_t i = (word & kTableIndexMask) - 2;
      if (((loadKey(lv.contexts[i]) ^ probe.key) & mask) == 0) return i;
    }
    if (++at == lv.tableSize) at = 0;
  }
}

const ContextRecord* Model::lookupContext(int level) const {
  const Level& lv = levels_[level];
  if (lv.table == nullptr) return nullptr;
  uint32_t insertAt;
  const uint32_t i = searchTable(lv, probeFor(level), keyMask_[level], insertAt);
  return i == kNone ? nullptr : &lv.contexts[i];
}

// Starts at currentLevel_. `from` is the context just escaped from one level up (or nullptr):
// its hint to the lower context, when it still holds, saves the lookup.
ContextRecord* Model::findContext(ContextRecord* from) {
  const int n = levels_[currentLevel_].count;
  if (currentLevel_ == 0 || n == 0) return nullptr;
  const uint64_t key = historyKey();
  for (int step = 0; step < n; ++step) {
    const int level = currentLevel_;
    Level& lv = levels_[level];
    const uint64_t mask = keyMask_[level];
    // A live context with the key is the one a lookup finds: a key has one.
    if (from != nullptr && from->lower != kNone) {
      ContextRecord& y = lv.contexts[from->lower];
      if ((y.first.flags & kLive) != 0 && ((loadKey(y) ^ key) & mask) == 0) return &y;
    }
    const Probe probe = probeFor(level);
    uint32_t insertAt;
    const uint32_t i = searchTable(lv, probe, mask, insertAt);
    if (i != kNone) {
      if (from != nullptr) from->lower = i;
      return &lv.contexts[i];
    }
    // The next level is looked up next (a new context has no hint): start fetching its slot
    // while this one is created.
    if (lv.nextLower != 0) prefetchSlot(lv.nextLower, key);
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
ContextRecord* Model::createContext(int level, const Probe& probe, uint32_t insertAt) {
  Level& lv = levels_[level];
  if (lv.liveContexts == lv.contextCapacity) {
    do {
      if (level == highest_) settlePending(kNone);
      pruneLevel(level);
    } while (lv.liveContexts == lv.contextCapacity);
    searchTable(lv, probe, keyMask_[level], insertAt);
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
  if (lv.table[insertAt] == kFreedSlot) --lv.tombstones;
  lv.table[insertAt] = probe.word | (r + 2);
  ContextRecord& x = lv.contexts[r];
  const bool grow = lv.tableSize < lv.tableCapacity && (lv.liveContexts + lv.tombstones) * 5 > lv.tableSize * 4;
  const uint64_t key = historyKey();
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
  assert(lv.pseudo || parityOfKey(level, loadKey(x) & keyMask_[level]) == (probe.word & kParityBit) >> 20);
  if (grow) {
    // A table that has filled to four fifths doubles, up to its full size, and is filled anew.
    lv.tableSize = std::min(lv.tableCapacity, lv.tableSize * 2);
    refillTable(level);
  }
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
      hitUpdate(x, visit.position, level);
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
// table is then built anew from the live ones; at a pseudo-order level, whose records do not hold
// every byte of their identity, the table is swept instead and keeps the freed slots until there
// are many.
void Model::pruneLevel(int level) {
  Level& lv = levels_[level];
  ++stats_.pruneCalls[level];
  const uint32_t phase = lv.phase;
  if (lv.pseudo) {
    const uint32_t parity = phase != 0 ? kParityBit : 0;
    for (uint32_t at = 0; at < lv.tableSize; ++at) {
      const uint32_t word = lv.table[at];
      if (word <= kFreedSlot || (word & kParityBit) != parity) continue;
      const uint32_t i = (word & kTableIndexMask) - 2;
      if (keepOrFree(level, i)) continue;
      lv.table[at] = kFreedSlot;
      ++lv.tombstones;
    }
    if (lv.tombstones > lv.tableSize / 8) rebuildTable(level);
  } else {
    bool freed = false;
    for (uint32_t i = 0; i < lv.unusedContext; ++i) {
      const ContextRecord& x = lv.contexts[i];
      if ((x.first.flags & kLive) == 0 || parityOfKey(level, loadKey(x) & keyMask_[level]) != phase) continue;
      if (!keepOrFree(level, i)) freed = true;
    }
    if (freed) refillTable(level);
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

// The table of a level whose records hold their whole identity, built anew from the live records.
void Model::refillTable(int level) {
  Level& lv = levels_[level];
  uint32_t* const table = lv.table;
  const uint32_t size = lv.tableSize;
  std::memset(table, 0, sizeof(uint32_t) * size);
  lv.tombstones = 0;
  const uint64_t mask = keyMask_[level];
  for (uint32_t i = 0; i < lv.unusedContext; ++i) {
    const ContextRecord& x = lv.contexts[i];
    if ((x.first.flags & kLive) == 0) continue;
    const uint64_t key = loadKey(x) & mask;
    const uint64_t hash = keyHash(key);
    uint32_t at = homeSlot(hash, size);
    while (table[at] != kEmptySlot) at = at + 1 == size ? 0 : at + 1;
    table[at] = static_cast<uint32_t>(hash >> 20 & 0x7FF) << kCheckShift | parityOfKey(level, key) << 20 | (i + 2);
  }
}

// Sweeps out the slots of freed contexts: every context is put back in its probe sequence, in
// table order from a slot that was empty before (no probe sequence crosses it), so that it lands
// at or before its present slot.
void Model::rebuildTable(int level) {
  Level& lv = levels_[level];
  uint32_t* const table = lv.table;
  const uint32_t size = lv.tableSize;
  uint32_t start = 0;
  while (table[start] != kEmptySlot) ++start;
  for (uint32_t at = 0; at < size; ++at)
    if (table[at] == kFreedSlot) table[at] = kEmptySlot;
  lv.tombstones = 0;
  for (uint32_t k = 1; k <= size; ++k) {
    const uint32_t at = (start + k) % size;
    const uint32_t word = table[at];
    if (word == kEmptySlot) continue;
    table[at] = kEmptySlot;
    uint32_t to = homeOf(level, word);
    while (table[to] != kEmptySlot) to = to + 1 == size ? 0 : to + 1;
    table[to] = word;
  }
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
