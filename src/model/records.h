#pragma once
// The model's records. A context is one 28-byte record that holds its key, its statistics and
// its first entry; its other entries lie contiguously in a block of the level's symbol arena, so
// that coding in a context reads the record and one or two lines of entries. Records refer to each other by 32-bit indexes into their level's pool; kNone is
// "none".

#include <cstdint>
#include <cstring>

namespace tavik {

inline constexpr uint32_t kNone = 0xFFFFFFFF;

// One byte that has followed a context, with its frequency there. The blocks of the levels
// below the highest hold these.
struct Slot {
  uint8_t symbol;
  uint8_t flags;  // used only in a record's first entry (kHasLastHit); moves never carry it
  uint16_t freq;
};

// An entry of the highest level, which also remembers where the data went on from there. The
// highest level's blocks hold these, and every record embeds one as its first entry (below the
// highest level its successor is never read).
struct Entry : Slot {
  uint32_t successor;  // the highest-level context that followed this symbol here the last time
                       // (its index and a generation tag, see below), or kNone
};

// A successor holds the context's index in its low kSuccessorIndexBits and, above them, the
// generation tag of the store when it was set; a record's first entry keeps the tag of its
// creation in the flags' high bits. The level store tells by the two whether the context a
// successor names is still the one it was set to (model/level_store.h).
inline constexpr uint32_t kSuccessorIndexBits = 26;
inline constexpr uint32_t kSuccessorIndexMask = (1u << kSuccessorIndexBits) - 1;

// Flags of a record's first entry.
inline constexpr uint8_t kHasLastHit = 1;  // lastHit is set
inline constexpr uint8_t kLive = 2;        // the record holds a stored context (it is not free)
inline constexpr uint32_t kTagShift = 2;   // the rest: the record's generation tag

// One stored context of one level.
//
// `block` locates the entries after the first: the slot offset in the level's arena in the low
// 24 bits and the block's capacity in slots in the high 8; 0 while the context holds one symbol
// (or none). Entry i of the list (0 = first) is then slot i - 1 of the block.
struct ContextRecord {
  uint8_t key[7];       // key[i] is the byte i places back; the first `level` bytes count
  uint8_t usage;        // raised by hits, halved by additions and by pruning passes
  uint16_t total;       // sum of the list's frequencies; 0 for a just created or a free context
  uint8_t symbolCount;  // entries in the list; wraps to 0 when all 256 values are present
  uint8_t lastHit;      // position of the entry coded here last, when first.flags has kHasLastHit
  uint32_t lower;       // a context of the next lower stored level that had this context's key
                        // suffix: a hint, checked before use (kNone when unknown); for a free
                        // context, the next free one
  uint32_t block;
  Entry first;
};

static_assert(sizeof(Slot) == 4);
static_assert(sizeof(Entry) == 8);
static_assert(sizeof(ContextRecord) == 28);

inline constexpr uint32_t kBlockOffsetBits = 24;
inline constexpr uint32_t kBlockOffsetMask = (1u << kBlockOffsetBits) - 1;
inline uint32_t blockOffset(uint32_t block) { return block & kBlockOffsetMask; }
inline uint32_t blockCapacity(uint32_t block) { return block >> kBlockOffsetBits; }
inline uint32_t makeBlock(uint32_t offset, uint32_t capacity) {
  return offset | capacity << kBlockOffsetBits;
}

// The key bytes (and the usage byte, which every level's key mask drops), h[i] in byte i.
inline uint64_t loadKey(const ContextRecord& x) {
  uint64_t key;
  std::memcpy(&key, x.key, 8);
  return key;
}

// The number of entries of a context that holds symbols (symbolCount wraps at 256).
inline uint32_t listLength(const ContextRecord& x) { return x.symbolCount == 0 ? 256u : x.symbolCount; }

// Entry `position` of x's list: 0 is the first, in the record; i > 0 is slot i - 1 of x's block,
// which starts at slot `blockSlot` of `slots` (slots of `stride` bytes). Either the arena's start
// and the block's offset, or the block's own start and 0. The one way to reach an entry by its
// position; the block searches count from the block's first slot and return block indexes.
// (An arena spans less than 2^26 bytes, so 32-bit offsets do.)
[[gnu::always_inline]] inline Slot* entryOf(ContextRecord& x, unsigned char* slots, uint32_t stride,
                                            uint32_t blockSlot, uint32_t position) {
  return position == 0 ? static_cast<Slot*>(&x.first)
                       : reinterpret_cast<Slot*>(slots + (blockSlot + position - 1) * stride);
}

// The entries of a context after its first: `count` slots of `stride` bytes from `base`.
struct ListTail {
  unsigned char* base;
  uint32_t stride;
  uint32_t count;

  [[gnu::always_inline]] Slot* at(uint32_t i) const { return reinterpret_cast<Slot*>(base + i * stride); }
};

}  // namespace tavik
