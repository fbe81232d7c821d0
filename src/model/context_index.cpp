#include "model/context_index.h"

#include <cstring>

namespace tavik {

// Through the records when they are few (their slots are found by their probes), whole otherwise.
// Slots beyond the size the table starts with again are cleared when it grows.
void ContextIndex::clear(const ContextRecord* contexts, uint32_t used, uint64_t mask) {
  if (table_ == nullptr) return;
  if (pseudo_ || used > size_ / 16) {
    std::memset(table_, 0, sizeof(uint32_t) * size_);
    return;
  }
  for (uint32_t i = 0; i < used; ++i) {
    if ((contexts[i].first.flags & kLive) == 0) continue;
    uint32_t at = homeSlot((loadKey(contexts[i]) & mask) * kKeyHashFactor, size_);
    while ((table_[at] & indexMask()) != i + 2) at = nextSlot(at);
    table_[at] = kEmptySlot;
  }
}

void ContextIndex::empty() {
  std::memset(table_, 0, sizeof(uint32_t) * size_);
  tombstones_ = 0;
}

void ContextIndex::refill(const ContextRecord* contexts, uint32_t used, uint64_t mask) {
  empty();
  for (uint32_t i = 0; i < used; ++i)
    if ((contexts[i].first.flags & kLive) != 0) put(loadKey(contexts[i]) & mask, i);
}

uint32_t ContextIndex::homeOf(const ContextRecord* contexts, uint64_t mask, uint32_t word) const {
  const uint64_t key = loadKey(contexts[(word & indexMask()) - 2]) & mask;
  const uint64_t hashed = pseudo_ ? key | uint64_t{word >> (checkShift_ + 3u)} << 56 : key;
  return homeSlot(hashed * kKeyHashFactor, size_);
}

// Every context is put back in its probe sequence, in table order from a slot that was empty
// before (no probe sequence crosses it), so that it lands at or before its present slot.
void ContextIndex::sweepFreed(const ContextRecord* contexts, uint64_t mask) {
  uint32_t* const table = table_;
  const uint32_t size = size_;
  uint32_t start = 0;
  while (table[start] != kEmptySlot) ++start;
  for (uint32_t at = 0; at < size; ++at)
    if (table[at] == kFreedSlot) table[at] = kEmptySlot;
  tombstones_ = 0;
  for (uint32_t k = 1; k <= size; ++k) {
    const uint32_t at = (start + k) % size;
    const uint32_t word = table[at];
    if (word == kEmptySlot) continue;
    table[at] = kEmptySlot;
    uint32_t to = homeOf(contexts, mask, word);
    while (table[to] != kEmptySlot) to = nextSlot(to);
    table[to] = word;
  }
}

}  // namespace tavik
