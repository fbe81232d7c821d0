#include "model/level_store.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "common/error.h"

namespace tavik {

static_assert(ContextIndex::kMaxWideContexts <= EntryArena::kMaxSlots,
              "owner indexes must fit the arena's link field");
static_assert(ContextIndex::kMaxWideContexts < kSuccessorIndexMask,
              "context indexes must fit a successor's index bits, below kNone's");

LevelStore::LevelStore(const ModelParams& params, int highest, bool pseudo, bool extended,
                       size_t extraBytes)
    : highest_(highest) {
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
    StoredLevel& lv = levels_[level];
    lv.nextLower = params.nextLowerLevel[level];
    lv.count = params.levelCount[level];
    lv.contextCapacity = params.contextCapacity[level];
    lv.symbolCapacity = params.symbolCapacity[level];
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
      const uint32_t most = extended ? ContextIndex::kMaxWideContexts : ContextIndex::kMaxContexts;
      if (lv.contextCapacity > most) throw Error(Status::kBadOptions);
      records[level] = place(sizeof(ContextRecord) * size_t{lv.contextCapacity});
      tables[level] = place(sizeof(uint32_t) * size_t{tableSlots});
    }
    lv.index.configure(pseudo && level == kFormatMaxLevel, tableSlots, extended);
  }
  const Piece extra = place(extraBytes);
  try {
    memory_ = PoolMemory(total);
  } catch (const std::bad_alloc&) {
    throw Error(Status::kNoMemory);
  }
  poolBytes_ = total;
  // Nothing is cleared here: records and arena slots are handed out in order as they are first
  // needed, and the tables start empty as the zeroed memory they are; so set-up and the
  // resident memory of a small input stay small.
  for (int level = 1; level <= highest_; ++level) {
    StoredLevel& lv = levels_[level];
    if (lv.symbolCapacity > 0) {
      lv.arena.place(
          static_cast<unsigned char*>(memory_.at(arenas[level].offset, arenas[level].bytes)),
          slotBytes[level], arenaSlots[level]);
    }
    if (lv.contextCapacity > 0) {
      lv.contexts =
          static_cast<ContextRecord*>(memory_.at(records[level].offset, records[level].bytes));
      lv.index.place(static_cast<uint32_t*>(memory_.at(tables[level].offset, tables[level].bytes)));
    }
  }
  if (extraBytes > 0) extra_ = static_cast<unsigned char*>(memory_.at(extra.offset, extra.bytes));

  for (int level = 0; level < kLevelSlots; ++level) {
    uint8_t bytes[8] = {};
    for (int i = 0; i < level && i < 7; ++i) bytes[i] = 0xFF;
    std::memcpy(&keyMask_[level], bytes, 8);
  }
  restart();
}

ModelStats LevelStore::stats() const {
  ModelStats stats = stats_;
  for (int level = 1; level <= highest_; ++level)
    stats.compactions[level] = levels_[level].arena.compactions();
  return stats;
}

void LevelStore::clearIndexes() {
  for (int level = 1; level <= highest_; ++level) {
    StoredLevel& lv = levels_[level];
    lv.index.clear(lv.contexts, lv.unusedContext, keyMask_[level]);
  }
}

void LevelStore::restart() {
  for (int level = 1; level <= highest_; ++level) {
    StoredLevel& lv = levels_[level];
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
  setGeneration(0);
  for (int level = 1; level <= highest_; ++level)
    if (levels_[level].symbolCapacity > 0) carveChunk(level);
}

void LevelStore::makeContextRoom(int level) {
  do {
    pruneLevel(level);
  } while (contextsFull(level));
}

void LevelStore::makeEntryRoom(int level) {
  StoredLevel& lv = levels_[level];
  if (lv.carved < lv.symbolCapacity) {
    carveChunk(level);
    return;
  }
  while (lv.usedEntries == lv.carved) {
    ++stats_.symbolPruneCalls[level];
    pruneLevel(level);
  }
}

void LevelStore::carveChunk(int level) {
  StoredLevel& lv = levels_[level];
  lv.carved = std::min(lv.symbolCapacity, lv.carved + kCarveChunk);
  ++stats_.carvedChunks[level];
}

[[gnu::always_inline]] inline void LevelStore::freeRecord(int level, uint32_t i) {
  StoredLevel& lv = levels_[level];
  ContextRecord& x = lv.contexts[i];
  x.lower = lv.freeContext;
  lv.freeContext = i;
  --lv.liveContexts;
  x.total = 0;
  x.first.flags = recordTag_;  // not live
  if (x.block != 0) {
    lv.usedEntries -= listLength(x) - 1;
    lv.arena.release(x.block);
    x.block = 0;
  }
  ++stats_.contextsFreed[level];
}

// A context taken by a prune pass: its usage is halved when it is in use (returns true), else
// it is freed with its entries (returns false; its table slot is left to the caller).
[[gnu::always_inline]] inline bool LevelStore::keepOrFree(int level, uint32_t i) {
  ContextRecord& x = levels_[level].contexts[i];
  if (x.usage > 0) {
    x.usage = static_cast<uint8_t>(x.usage >> 1);
    return true;
  }
  freeRecord(level, i);
  return false;
}

// The records are taken in index order, and the index is built anew from the live ones in the
// same pass (emptied first: the pass does not read it); at a pseudo-order level, whose records do
// not hold every byte of their identity, the index's slots are taken instead, in their order.
void LevelStore::pruneLevel(int level) {
  StoredLevel& lv = levels_[level];
  ++stats_.pruneCalls[level];
  if (level == highest_) setGeneration(generation_ + 1);
  const uint32_t phase = lv.phase;
  const uint64_t mask = keyMask_[level];
  if (lv.index.pseudo()) {
    lv.index.prunePseudo(phase, lv.contexts, mask,
                         [&](uint32_t i) { return keepOrFree(level, i); });
  } else {
    const ContextRecord* const contexts = lv.contexts;
    const uint32_t used = lv.unusedContext;
    const ContextIndex::BucketParity parityOf(level);
    lv.index.empty();
    for (uint32_t i = 0; i < used; ++i) {
      const ContextRecord& x = contexts[i];
      if ((x.first.flags & kLive) == 0) continue;
      const uint64_t key = loadKey(x) & mask;
      if (parityOf(key) == phase && !keepOrFree(level, i)) continue;
      lv.index.put(key, i);
    }
  }
  if (level == highest_ && generation_ % kTagWindow == 0) renewTags();
  lv.phase ^= 1;
}

// Successors that no longer lead to their context are cleared, the others and every live record
// of the highest level take the present generation's tag. The records are taken in index order.
void LevelStore::renewTags() {
  const StoredLevel& lv = levels_[highest_];
  ContextRecord* const contexts = lv.contexts;
  const uint32_t tag = generation_ & kTagMask;
  const auto renew = [contexts, tag](Entry& e) {
    if (e.successor == kNone) return;
    const uint32_t index = e.successor & kSuccessorIndexMask;
    e.successor =
        follows(contexts[index], e.successor) ? index | tag << kSuccessorIndexBits : kNone;
  };
  for (uint32_t i = 0; i < lv.unusedContext; ++i) {
    ContextRecord& x = contexts[i];
    if ((x.first.flags & kLive) == 0) continue;
    renew(x.first);
    if (x.block == 0) continue;
    Entry* const tail = reinterpret_cast<Entry*>(lv.arena.at(x.block));
    const uint32_t length = listLength(x) - 1;
    for (uint32_t j = 0; j < length; ++j) renew(tail[j]);
  }
  for (uint32_t i = 0; i < lv.unusedContext; ++i) {
    uint8_t& flags = contexts[i].first.flags;
    if ((flags & kLive) != 0)
      flags = static_cast<uint8_t>((flags & ((1u << kTagShift) - 1)) | tag << kTagShift);
  }
}

}  // namespace tavik
