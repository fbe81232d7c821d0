#pragma once
// The model's two record types, packed so that the pools of a configuration fit its nominal
// memory size. Records refer to each other by 32-bit indexes into their level's pools; kNil is
// "none".

#include <cstdint>

namespace tavik {

inline constexpr uint32_t kNil = 0xFFFFFFFF;

#pragma pack(push, 1)

// One byte that has followed a context, with its frequency there: an entry of the context's
// list. The symbol pools of the levels below the highest hold these.
struct ListEntry {
  uint8_t symbol;
  uint16_t freq;
  uint32_t next;  // next entry of the same list (its EntryRef), or kNil; in the free list: the
                  // next free entry
};

// An entry of the highest level, which also remembers where the data went on from there. The
// highest level's pool holds these, and every context record embeds one as its first entry
// (below the highest level its successor is never used).
struct SymbolEntry : ListEntry {
  uint32_t successor;  // the highest-level context (index) that followed this symbol here the
                       // last time, or kNil
};

// One stored context of one level. Its place in the bucket chains (or in the free list) is not
// here but in the level's dense array of chain words, next to a tag of its key, so that a chain
// walk reads records only for keys that very probably match.
struct ContextRecord {
  uint8_t key[7];       // key[i] is the byte i places back; the first `level` bytes count
  uint8_t usage;        // raised by hits, halved by additions and by pruning passes
  uint16_t total;       // sum of the list's frequencies; 0 for a just created or freed context
  uint8_t symbolCount;  // entries in the list; wraps to 0 when all 256 values are present
  SymbolEntry first;    // the list's first entry; the rest hangs off first.next
  uint32_t lastHit;     // kNil, kLastHitFirst (the embedded first entry) or a symbol pool index
};

#pragma pack(pop)

static_assert(sizeof(ListEntry) == 7);
static_assert(sizeof(SymbolEntry) == 11);
static_assert(sizeof(ContextRecord) == 26);

// lastHit value for the context's embedded first entry (never a valid EntryRef).
inline constexpr uint32_t kLastHitFirst = 0xFFFFFFFE;

// An entry of a level's symbol pool is referred to by its byte offset from the pool's start (an
// EntryRef): following a list is then one add and one load, which is what the list walks wait
// on, whatever the entry size of the level.
using EntryRef = uint32_t;
inline constexpr uint32_t kMaxPoolBytes = kLastHitFirst - 1;  // EntryRefs stay below kLastHitFirst

// A level's symbol pool: raw storage of entries of the level's size.
struct EntryPool {
  unsigned char* base = nullptr;

  [[gnu::always_inline]] ListEntry* at(EntryRef ref) const {
    return reinterpret_cast<ListEntry*>(base + ref);
  }
  [[gnu::always_inline]] EntryRef refOf(const ListEntry* e) const {
    return static_cast<EntryRef>(reinterpret_cast<const unsigned char*>(e) - base);
  }
};

}  // namespace tavik
