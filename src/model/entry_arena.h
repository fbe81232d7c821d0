#pragma once
// The entry arena of one level: the blocks that hold each context's entries after its first.
//
// What the compressed format fixes here is only what a reader of the blocks sees: a context's
// entries lie in list order in one block (entry i at slot i - 1), and a move keeps that order.
// No coding decision reads where a block lies, which free block is reused or when the arena is
// compacted: when a level runs out of entries is decided above, by counting entries against the
// symbol capacity (the level store's usedEntries and carved), exactly as free lists of single
// entries would. So the arena must never fail: it is sized for every entry the level may count
// plus a growing block's old copy, and allocate() compacts when nothing else fits. A compaction
// drops the owners' `lower` hints, which are checked before use and so change only speed.
//
// Free to optimise: block capacities (how a block grows), placement, the free lists, when and
// how to compact, the slack beyond the symbol capacity (within the memory budget).

#include <array>
#include <cstddef>
#include <cstdint>

#include "model/records.h"

namespace tavik {

class EntryArena {
 public:
  // Block offsets and owner indexes fit the link field of a block's first word, below its end mark.
  static constexpr uint32_t kMaxSlots = (1u << 23) - 2;

  // The slots an arena needs for `entries` counted entries of `slotBytes` bytes each: room for
  // all of them at once, slack that a compaction can win back, and a growing block's old copy.
  static uint64_t slotsFor(uint32_t entries, uint32_t slotBytes);

  // The arena's memory: `slots` slots of `slotBytes` bytes at `base` (at most kMaxSlots).
  void place(unsigned char* base, uint32_t slotBytes, uint32_t slots) {
    base_ = base;
    slotBytes_ = slotBytes;
    slots_ = slots;
  }
  // Forgets every block; nothing is cleared, slots are handed out afresh from the bottom.
  void clear();

  // A block for a list that needs `slots` slots (1 ... 255): with room to grow, or of just
  // `slots` when the arena is full even after compaction. A compaction moves the blocks of the
  // `ownerCount` records at `owners` (updating their `block`), so block addresses taken before
  // the call are stale after it.
  uint32_t allocate(uint32_t slots, ContextRecord* owners, uint32_t ownerCount);
  void release(uint32_t block);

  [[gnu::always_inline]] unsigned char* base() const { return base_; }
  [[gnu::always_inline]] uint32_t slotBytes() const { return slotBytes_; }
  [[gnu::always_inline]] unsigned char* at(uint32_t block) const {
    return base_ + size_t{blockOffset(block)} * slotBytes_;
  }
  uint32_t compactions() const { return compactions_; }  // since the last clear()

 private:
  uint32_t pop(uint32_t capacity);
  void compact(ContextRecord* owners, uint32_t ownerCount);

  unsigned char* base_ = nullptr;
  uint32_t slotBytes_ = 0;  // 8 at the highest level (entries keep successors), 4 below
  uint32_t slots_ = 0;
  uint32_t top_ = 0;  // slots from here on have never been handed out
  uint32_t compactions_ = 0;
  // Free blocks by capacity, each list linked through its blocks' first words, and which of
  // those lists hold blocks.
  std::array<uint32_t, 256> freeBlocks_{};
  std::array<uint64_t, 4> freeBlockKinds_{};
};

}  // namespace tavik
