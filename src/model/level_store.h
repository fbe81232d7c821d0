#pragma once
// The stored levels of a context model: for every level its pool of 28-byte context records,
// handed out in index order as they are first needed, an index table to find them
// (model/context_index.h), and an arena of entry slots (8 bytes at the highest level, which keeps
// successors, 4 below; model/entry_arena.h) from which every context with more than one symbol
// takes one block for its entries after the first. All of it lies in one mapping (PoolMemory),
// laid out when the store is built.
//
// What the compressed format fixes here: the capacities of each level (ModelParams), and that
// what the pools may hold is counted apart from where the bytes live: a level's live contexts
// against its context capacity, and its entries beyond the first ones against the entries carved
// so far (in chunks of kCarveChunk) and the symbol capacity. Those counts decide when a level runs
// dry, exactly as free lists of single entries would. When it does, a prune pass over the
// contexts of one bucket parity (the passes take the parities in turn) halves the usage of those
// in use and frees the others with their entries; after a pass over the highest level no
// successor leads to a context it freed.
//
// That last rule is kept without visiting the successors after every pass: each pass over the
// highest level starts a new generation, a context records the generation it was created in and
// a successor the one it was set in (records.h), and a successor leads to its context only while
// the context was created no later than the successor was set (follows()): a context freed after
// that was created again in a later generation, or, while it is free, keeps the tag of the pass
// that freed it, which is later too (and no successor set after that pass leads to it). The tags
// are six bits, so every kTagWindow passes a sweep (renewTags) drops the successors that no longer
// lead anywhere and brings every tag to the present generation; between two sweeps all tags lie
// within kTagWindow generations, where the six bits compare exactly.
//
// Free to optimise: the layout, which free record a new context takes, the index, the arena, and
// how a pass finds its contexts.
//
// The store knows nothing of coding: the model creates contexts, adds entries and asks for room
// through it, and settles its own successor chain before a pass over the highest level. The
// format's model and the extended model differ only in the configuration: which levels are
// stored, their capacities, whether the index words are wide.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/context_index.h"
#include "model/entry_arena.h"
#include "model/model_params.h"
#include "model/pool_memory.h"
#include "model/records.h"

namespace tavik {

// Counters of the reclamation machinery, per level.
struct ModelStats {
  std::array<uint64_t, kLevelSlots> pruneCalls{};
  std::array<uint64_t, kLevelSlots> symbolPruneCalls{};  // of those, for want of symbol entries
  std::array<uint64_t, kLevelSlots> contextsFreed{};
  std::array<uint64_t, kLevelSlots> carvedChunks{};  // including the first chunk
  std::array<uint64_t, kLevelSlots> compactions{};   // of the entry arena (no effect on coding)
};

// One stored level: its pool of context records, their index, the entry arena and the counts.
struct StoredLevel {
  ContextRecord* contexts = nullptr;
  ContextIndex index;

  uint32_t contextCapacity = 0;
  uint32_t symbolCapacity = 0;
  uint32_t freeContext = kNone;  // contexts freed by pruning, through `lower`
  uint32_t unusedContext = 0;    // records from here on have never been used
  uint32_t liveContexts = 0;
  uint32_t usedEntries = 0;  // entries after the first ones, over all live contexts
  uint32_t carved = 0;       // entries made available so far (in chunks)

  uint8_t phase = 0;  // the bucket parity that the next prune pass takes
  uint8_t nextLower = 0;
  uint8_t count = 0;  // stored levels at or below this one

  // The levels are indexed throughout the coding loop, and the size of a level decides how: at
  // 1144 bytes by one multiply, at 1152 by three instructions (bench/model-speed.md).
  EntryArena arena;
};
static_assert(sizeof(StoredLevel) == 1144, "indexing the levels costs more at other sizes");

class LevelStore {
 public:
  // Lays out and allocates the pools of levels 1 ... highest (the levels params stores, the
  // highest one with successors) and `extraBytes` more for the caller (extra()). `pseudo`: level
  // 7 is a pseudo-order level; `extended`: the extended model's wide index words. Throws Error
  // when memory cannot be had or a capacity exceeds what the indexes can address.
  LevelStore(const ModelParams& params, int highest, bool pseudo, bool extended, size_t extraBytes);
  LevelStore(const LevelStore&) = delete;
  LevelStore& operator=(const LevelStore&) = delete;

  [[gnu::always_inline]] StoredLevel& operator[](int level) { return levels_[level]; }
  [[gnu::always_inline]] const StoredLevel& operator[](int level) const { return levels_[level]; }
  // The meaningful key bytes of a level, in the byte order of a record's key.
  [[gnu::always_inline]] uint64_t keyMask(int level) const { return keyMask_[level]; }

  size_t poolBytes() const { return poolBytes_; }  // all of the mapping
  unsigned char* extra() const { return extra_; }  // the caller's piece, 64-byte aligned
  ModelStats stats() const;

  // Empties the indexes, at a cost in proportion to what the previous run touched.
  void clearIndexes();
  // The start state of everything but the indexes' slots, which must be empty.
  void restart();

  // A new context of `level` whose lookup gave `probe` and `insertAt`, with its key (masked off
  // beyond the level), its first entry empty. The level must have a free record (contextsFull()
  // false; the caller prunes with makeContextRoom() and searches again when it had none).
  ContextRecord& create(int level, const ContextIndex::Probe& probe, uint32_t insertAt,
                        uint64_t key);
  bool contextsFull(int level) const {
    return levels_[level].liveContexts == levels_[level].contextCapacity;
  }
  // Prunes the level until a record is free. The index slot of a lookup made before is stale.
  void makeContextRoom(int level);

  // Whether an entry beyond the first can be added at the level.
  bool entryFree(int level) const { return levels_[level].usedEntries < levels_[level].carved; }
  // When none is: carves the next chunk, or when all are carved prunes the level until one is
  // free.
  void makeEntryRoom(int level);
  // The successor to set for context `index` of the highest level, and whether a successor leads
  // to x, the context its index names.
  [[gnu::always_inline]] uint32_t successorTo(uint32_t index) const {
    return index | successorTag_;
  }
  [[gnu::always_inline]] static bool follows(const ContextRecord& x, uint32_t successor) {
    return (((successor >> kSuccessorIndexBits) - (x.first.flags >> kTagShift)) & kTagWindow) == 0;
  }

  // Counts entry `n` (n >= 1) of x as used and gives x a block with room for it, moving the
  // entries it has (blocks of the level may move).
  void addEntry(int level, ContextRecord& x, uint32_t n);

 private:
  void pruneLevel(int level);
  bool keepOrFree(int level, uint32_t i);
  void freeRecord(int level, uint32_t i);
  void carveChunk(int level);
  void renewTags();
  void setGeneration(uint32_t generation) {
    generation_ = generation;
    successorTag_ = (generation & kTagMask) << kSuccessorIndexBits;
    recordTag_ = static_cast<uint8_t>((generation & kTagMask) << kTagShift);
  }

  static constexpr uint32_t kTagMask = 63;    // six bits of tag
  static constexpr uint32_t kTagWindow = 32;  // generations between two sweeps

  std::array<StoredLevel, kLevelSlots> levels_{};
  std::array<uint64_t, kLevelSlots> keyMask_{};
  PoolMemory memory_;
  size_t poolBytes_ = 0;
  unsigned char* extra_ = nullptr;
  const int highest_;
  uint32_t generation_ = 0;  // passes over the highest level so far
  // The generation's tag in a successor's and in a record's flags.
  uint32_t successorTag_ = 0;
  uint8_t recordTag_ = 0;
  ModelStats stats_;
};

// From the free records, else from the records never used.
[[gnu::always_inline]] inline ContextRecord& LevelStore::create(int level,
                                                                const ContextIndex::Probe& probe,
                                                                uint32_t insertAt, uint64_t key) {
  StoredLevel& lv = levels_[level];
  uint32_t r;
  if (lv.freeContext != kNone) {
    r = lv.freeContext;
    lv.freeContext = lv.contexts[r].lower;
    if (lv.freeContext != kNone) __builtin_prefetch(&lv.contexts[lv.freeContext], 1);
  } else {
    r = lv.unusedContext++;
  }
  ++lv.liveContexts;
  lv.index.insert(level, probe, insertAt, r);
  ContextRecord& x = lv.contexts[r];
  const bool grow = lv.index.wantsToGrow(lv.liveContexts);
  std::memcpy(x.key, &key, sizeof x.key);  // the bytes beyond the level are masked off
  x.usage = kInitialUsage[level];
  x.total = 0;
  x.symbolCount = 0;
  x.lastHit = 0;
  x.lower = kNone;
  x.block = 0;
  x.first = {};
  x.first.flags = static_cast<uint8_t>(kLive | recordTag_);
  x.first.successor = kNone;
  if (grow) lv.index.grow(lv.contexts, lv.unusedContext, keyMask_[level]);
  return x;
}

inline void LevelStore::addEntry(int level, ContextRecord& x, uint32_t n) {
  StoredLevel& lv = levels_[level];
  if (blockCapacity(x.block) < n) {
    const uint32_t grown =
        lv.arena.allocate(n, lv.contexts, lv.unusedContext);  // may move x's block
    if (x.block != 0) {
      std::memcpy(lv.arena.at(grown), lv.arena.at(x.block), size_t{n - 1} * lv.arena.slotBytes());
      lv.arena.release(x.block);
    }
    x.block = grown;
  }
  ++lv.usedEntries;
}

}  // namespace tavik
