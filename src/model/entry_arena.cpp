#include "model/entry_arena.h"

#include <bit>
#include <cstring>

namespace tavik {

namespace {

// The first four bytes of a block that is not in use (a free block) or, while the arena is
// compacted, of every block in use: bit 31 tells which, bits 23 ... 30 hold the block's capacity
// in slots, bits 0 ... 22 the next free block of that capacity (kNoFreeBlock at the end) or the
// owning context.
constexpr uint32_t kFreeMark = 0x80000000u;
constexpr uint32_t kCapacityShift = 23;
constexpr uint32_t kLinkMask = (1u << kCapacityShift) - 1;
constexpr uint32_t kNoFreeBlock = kLinkMask;
static_assert(EntryArena::kMaxSlots < kNoFreeBlock);

uint32_t loadWord(const unsigned char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
void storeWord(unsigned char* p, uint32_t w) { std::memcpy(p, &w, 4); }

// The capacity a block is given when its context needs room for n entries: small blocks grow
// one slot at a time, larger ones by about half, so that a list of n entries has been copied
// about 2n times in all.
constexpr std::array<uint8_t, 256> kGrownCapacity = [] {
  std::array<uint8_t, 256> c{};
  constexpr uint8_t kSteps[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 255};
  int step = 0;
  for (int n = 1; n < 256; ++n) {
    while (kSteps[step] < n) ++step;
    c[n] = kSteps[step];
  }
  return c;
}();

// Arena room beyond the symbol capacity, in sixteenths: room that a compaction can win back.
// The 8-byte entries of the highest level get less of it than the 4-byte ones below, so that
// the pools stay within the nominal memory of 11 bytes per entry.
constexpr uint32_t kHighestSlack = 4;
constexpr uint32_t kLowerSlack = 8;

}  // namespace

uint64_t EntryArena::slotsFor(uint32_t entries, uint32_t slotBytes) {
  const uint64_t slack = slotBytes == sizeof(Entry) ? kHighestSlack : kLowerSlack;
  // The +256 lets a block grow while its old copy is still in use.
  return entries + entries * slack / 16 + 256;
}

void EntryArena::clear() {
  top_ = 0;
  compactions_ = 0;
  freeBlocks_.fill(kNoFreeBlock);
  freeBlockKinds_.fill(0);
}

uint32_t EntryArena::pop(uint32_t capacity) {
  const uint32_t offset = freeBlocks_[capacity];
  const uint32_t link = loadWord(base_ + size_t{offset} * slotBytes_) & kLinkMask;
  freeBlocks_[capacity] = link;
  if (link == kNoFreeBlock)
    freeBlockKinds_[capacity >> 6] &= ~(uint64_t{1} << (capacity & 63));
  else
    __builtin_prefetch(base_ + size_t{link} * slotBytes_, 1);  // the next pop reads it
  return offset;
}

// A free block of that capacity, else fresh room at the top, else the front of a larger free
// block, else, after compacting, room at the top for `capacity` or at least for `slots` slots.
// The arena holds every entry the level may count plus a growing block's old copy, so the last
// step always succeeds.
uint32_t EntryArena::allocate(uint32_t slots, ContextRecord* owners, uint32_t ownerCount) {
  uint32_t capacity = kGrownCapacity[slots];
  if (freeBlocks_[capacity] != kNoFreeBlock) return makeBlock(pop(capacity), capacity);
  if (top_ + capacity <= slots_) {
    const uint32_t offset = top_;
    top_ += capacity;
    return makeBlock(offset, capacity);
  }
  for (uint32_t w = (capacity + 1) >> 6; w < 4; ++w) {
    uint64_t kinds = freeBlockKinds_[w];
    if (w == (capacity + 1) >> 6) kinds &= ~uint64_t{0} << ((capacity + 1) & 63);
    if (kinds == 0) continue;
    const uint32_t larger = w * 64 + static_cast<uint32_t>(std::countr_zero(kinds));
    const uint32_t offset = pop(larger);
    release(makeBlock(offset + capacity, larger - capacity));
    return makeBlock(offset, capacity);
  }
  compact(owners, ownerCount);
  if (top_ + capacity > slots_) capacity = slots;
  const uint32_t offset = top_;
  top_ += capacity;
  return makeBlock(offset, capacity);
}

void EntryArena::release(uint32_t block) {
  const uint32_t offset = blockOffset(block), capacity = blockCapacity(block);
  storeWord(base_ + size_t{offset} * slotBytes_,
            kFreeMark | capacity << kCapacityShift | freeBlocks_[capacity]);
  freeBlocks_[capacity] = offset;
  freeBlockKinds_[capacity >> 6] |= uint64_t{1} << (capacity & 63);
}

// Slides every block in use to the bottom, in arena order, each cut to the size of its list, and
// forgets the free blocks. The blocks carry no owner, so the first word of each block in use is
// parked in its owner's `lower` hint (which is then dropped) and replaced by the owner's index;
// the walk then reads every block's size and owner from its first word.
void EntryArena::compact(ContextRecord* owners, uint32_t ownerCount) {
  ++compactions_;
  const uint32_t size = slotBytes_;
  for (uint32_t i = 0; i < ownerCount; ++i) {
    ContextRecord& x = owners[i];
    if (x.block == 0) continue;
    unsigned char* const first = base_ + size_t{blockOffset(x.block)} * size;
    x.lower = loadWord(first);
    storeWord(first, blockCapacity(x.block) << kCapacityShift | i);
  }
  uint32_t to = 0;
  for (uint32_t at = 0; at < top_;) {
    const uint32_t word = loadWord(base_ + size_t{at} * size);
    const uint32_t capacity = (word & ~kFreeMark) >> kCapacityShift;
    if ((word & kFreeMark) == 0) {
      ContextRecord& x = owners[word & kLinkMask];
      const uint32_t length = listLength(x) - 1;
      unsigned char* const dest = base_ + size_t{to} * size;
      std::memmove(dest, base_ + size_t{at} * size, size_t{length} * size);
      storeWord(dest, x.lower);
      x.lower = kNone;
      x.block = makeBlock(to, length);
      to += length;
    }
    at += capacity;
  }
  top_ = to;
  freeBlocks_.fill(kNoFreeBlock);
  freeBlockKinds_.fill(0);
}

}  // namespace tavik
