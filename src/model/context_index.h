#pragma once
// The context index of one stored level: finds the level's context for a key in an open-addressing
// hash table. One 32-bit word per slot holds a context's index + 2 (0 marks an empty slot, 1 a slot
// whose context was freed), a parity bit and a check value, so that a probe reads a record only
// when the check matches. The parity bit holds the parity of the context's bucket at a
// pseudo-order level, whose prune pass goes by the slots; elsewhere it is zero (a lookup does not
// need it: the key settles the match). A context is identified by its key, except at a
// pseudo-order level, where the bucket also depends on a byte beyond the key: that byte is part of
// the identity and is kept in the check value.
//
// What the compressed format fixes: only which prune pass takes a context, decided by the parity of
// its bucket under the level's bucket function (the passes take even and odd buckets in turn; see
// parityOf). Everything else is free to optimise: the slot layout, the hash and the probing, the
// check values, the table sizes and when the table grows or is rebuilt.

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/crc16.h"
#include "model/model_params.h"
#include "model/records.h"

namespace tavik {

class ContextIndex {
 public:
  static constexpr uint64_t kKeyHashFactor = 0x9E3779B97F4A7C15u;
  // Context indexes must fit the index field of a slot word: 20 bits in the format's model, whose
  // pseudo-order level needs 11 check bits; 23 in the extended model's wide slot words (which
  // keep 7 check bits), where the entry arena's owner field sets the bound.
  static constexpr uint32_t kMaxContexts = (1u << 20) - 3;
  static constexpr uint32_t kMaxWideContexts = (1u << 23) - 3;

  // Where a context is looked for: the slot word it would have (without its index and its parity
  // bit), the slot where the probe starts, and its key.
  struct Probe {
    uint32_t word;
    uint32_t home;
    uint64_t key;
  };

  // The parity of a context's bucket at `level`, from its key. The bucket functions, with h0 the
  // most recent byte and T the CRC-16 table:
  //   level 1: h0
  //   level 2: (((h0 << 4) ^ h0) << 3) ^ (T[h0] & 0x7FFF) ^ h1
  //   level 3: (((h0 << 4) ^ h1) << 4) ^ T[h2] ^ h0
  //   level 4: ((((((h1 ^ h0) << 2) ^ h2 ^ h3) << 3) ^ h1 ^ h3) << 3) ^ h0
  //   level 5: ((((((h3 ^ h0) << 3) ^ h1 ^ h2) << 5) ^ T[h4]) << 2) ^ T[h2] ^ h0
  //   level 6: ((((((h1 ^ h0) << 3) ^ h4 ^ h2) << 5) ^ T[h3]) << 2) ^ T[h5] ^ h5 ^ h0
  //   level 7: ((((((h1 ^ h0) << 3) ^ h4 ^ h2) << 5) ^ T[h5 ^ h3]) << 1) ^ T[hp] ^ h0,
  //            hp = h(6 + pseudo order)
  // Their low bits, which the shifted terms do not reach, are h[a] ^ h[b] ^ T[h[c]] & 1 with the
  // byte positions of kParityBytes; position 7 reads a zero byte (keys are masked to at most seven
  // bytes). At level 7 `key` holds hp in the place of h6.
  [[gnu::always_inline]] static uint32_t parityOf(int level, uint64_t key) {
    return BucketParity(level)(key);
  }
  // The same for many keys of one level: the byte positions' shifts, taken once.
  class BucketParity {
   public:
    explicit BucketParity(int level)
        : a_(8u * kParityBytes[level].a),
          b_(8u * kParityBytes[level].b),
          c_(8u * kParityBytes[level].c) {}
    [[gnu::always_inline]] uint32_t operator()(uint64_t key) const {
      return static_cast<uint32_t>((key >> a_) ^ (key >> b_) ^ kCrcLowBit[(key >> c_) & 0xFF]) & 1;
    }

   private:
    uint32_t a_, b_, c_;
  };

  // Slots for a level of `contexts` contexts: a fifth more keeps probes short.
  static uint32_t capacityFor(uint32_t contexts) {
    return (contexts + contexts / 4 + 16 + 15) & ~15u;
  }

  // `wide`: slot words with 23 index bits (never at a pseudo-order level).
  void configure(bool pseudo, uint32_t capacity, bool wide = false) {
    pseudo_ = pseudo;
    capacity_ = capacity;
    checkShift_ = wide ? 24 : 21;
  }
  // The table's memory, zeroed (every slot empty), of capacityFor(contexts) words.
  void place(uint32_t* table) { table_ = table; }
  bool placed() const { return table_ != nullptr; }
  bool pseudo() const { return pseudo_; }
  uint32_t capacity() const { return capacity_; }

  // The start state; the slots must be empty. A table starts small (a fraction of what its
  // records need at most), so that the slots of a model that is not full lie close together; at a
  // pseudo-order level it has its full size from the start, since it cannot be filled anew from
  // the records.
  void restart() {
    constexpr uint32_t kStartingSlots = 4096;
    tombstones_ = 0;
    size_ = pseudo_ ? capacity_ : std::min(capacity_, kStartingSlots);
  }
  // Empties the slots of the contexts [0, used) of `contexts`, whose keys are masked by `mask`.
  void clear(const ContextRecord* contexts, uint32_t used, uint64_t mask);

  // The probe for a key (masked to the level). The check value holds hash bits outside those that
  // choose the start slot.
  [[gnu::always_inline]] Probe probe(uint64_t key) const {
    const uint64_t hash = key * kKeyHashFactor;
    const uint32_t check = static_cast<uint32_t>(hash >> 20);  // what fits above the shift
    return {check << checkShift_, homeSlot(hash, size_), key};
  }
  // At a pseudo-order level: the check value holds `extra`, the byte beyond the key that chose the
  // bucket (and three hash bits).
  [[gnu::always_inline]] Probe probePseudo(uint64_t key, uint32_t extra) const {
    const uint64_t hash = (key | uint64_t{extra} << 56) * kKeyHashFactor;
    const uint32_t check = extra << 3 | static_cast<uint32_t>(hash >> 20 & 7);
    return {check << checkShift_, homeSlot(hash, size_), key};
  }
  // The parity of the bucket of a probe's context at a pseudo-order level (probePseudo()).
  uint32_t pseudoParityOf(int level, const Probe& probe) const {
    const uint32_t extra = probe.word >> (checkShift_ + 3u) & 0xFF;
    return parityOf(level, (probe.key & ~(uint64_t{0xFF} << 48)) | uint64_t{extra} << 48);
  }
  // Finds the context of the probe: its index, or kNone; `insertAt` is then the slot where it
  // would go.
  [[gnu::always_inline]] uint32_t search(const ContextRecord* contexts, const Probe& probe,
                                         uint64_t mask, uint32_t& insertAt) const {
    insertAt = kNone;
    const uint32_t indexMask = this->indexMask();
    const uint32_t checkMask = ~0u << checkShift_;
    uint32_t at = probe.home;
    for (;;) {
      const uint32_t word = table_[at];
      if (word > kFreedSlot) [[likely]] {  // a context's slot
        if ((word & checkMask) == probe.word) {
          const uint32_t i = (word & indexMask) - 2;
          if (((loadKey(contexts[i]) ^ probe.key) & mask) == 0) return i;
        }
      } else {
        if (insertAt == kNone) insertAt = at;
        if (word == kEmptySlot) return kNone;
      }
      at = nextSlot(at);
    }
  }
  // Starts fetching the slot where the probe of `key` (masked to the level) begins; not at a
  // pseudo-order level, whose probe needs more bytes.
  void prefetch(uint64_t key) const {
    if (pseudo_) return;
    __builtin_prefetch(&table_[homeSlot(key * kKeyHashFactor, size_)]);
  }

  // Puts context `i` of `level` and `probe` at `insertAt`, a slot search() gave.
  void insert(int level, const Probe& probe, uint32_t insertAt, uint32_t i) {
    if (table_[insertAt] == kFreedSlot) --tombstones_;
    const uint32_t parity = pseudo_ ? pseudoParityOf(level, probe) << parityShift() : 0;
    table_[insertAt] = probe.word | parity | (i + 2);
  }
  // Whether the table, holding `live` contexts, has filled to four fifths and can still grow.
  bool wantsToGrow(uint32_t live) const {
    return size_ < capacity_ && (live + tombstones_) * 5 > size_ * 4;
  }
  // Grows the table fourfold, up to its capacity, and fills it anew from the contexts. (Doubling
  // refilled more often: 2 % more instructions and 8 % more first-level data misses on book1,
  // where the refills' writes weighed more than a sparser table's spread.)
  void grow(const ContextRecord* contexts, uint32_t used, uint64_t mask) {
    size_ = std::min(capacity_, size_ * 4);
    refill(contexts, used, mask);
  }
  // Builds the table anew from the live contexts among [0, used) (not at a pseudo-order
  // level, whose records do not hold every byte of their identity).
  void refill(const ContextRecord* contexts, uint32_t used, uint64_t mask);
  // The same in two steps, for a pass over the records that already reads them: empty the table,
  // then put every live context `i` with its key (masked to the level).
  void empty();
  [[gnu::always_inline]] void put(uint64_t key, uint32_t i) {
    const Probe p = probe(key);  // not at a pseudo-order level: no parity bit
    uint32_t at = p.home;
    while (table_[at] != kEmptySlot) at = nextSlot(at);
    table_[at] = p.word | (i + 2);
  }
  // At a pseudo-order level, a prune pass over the slots of the contexts of bucket parity `phase`:
  // those that `keep(i)` does not keep lose their slot; the freed slots are swept out when they
  // pass an eighth of the table, so an empty slot always ends a probe.
  template <class Keep>
  void prunePseudo(uint32_t phase, const ContextRecord* contexts, uint64_t mask, Keep&& keep) {
    const uint32_t parityBit = 1u << parityShift();
    const uint32_t parity = phase != 0 ? parityBit : 0;
    for (uint32_t at = 0; at < size_; ++at) {
      const uint32_t word = table_[at];
      if (word <= kFreedSlot || (word & parityBit) != parity) continue;
      if (keep((word & indexMask()) - 2)) continue;
      table_[at] = kFreedSlot;
      ++tombstones_;
    }
    if (tombstones_ > size_ / 8) sweepFreed(contexts, mask);
  }

 private:
  // Slot words: the context's index + 2 in the low bits (kEmptySlot, kFreedSlot), then the parity
  // bit, then the check value (configure()).
  static constexpr uint32_t kEmptySlot = 0;
  static constexpr uint32_t kFreedSlot = 1;
  uint32_t parityShift() const { return checkShift_ - 1u; }
  uint32_t indexMask() const { return (1u << parityShift()) - 1; }

  struct ParityBytes {
    uint8_t a, b, c;
  };
  // Levels above the format's hold hashes: any of their bytes will do.
  static constexpr std::array<ParityBytes, kLevelSlots> kParityBytes = [] {
    std::array<ParityBytes, kLevelSlots> bytes{};
    constexpr std::array<ParityBytes, kFormatMaxLevel + 1> kFormat = {
        {{7, 7, 7}, {0, 7, 7}, {1, 7, 0}, {0, 7, 2}, {0, 7, 7}, {0, 7, 2}, {0, 5, 5}, {0, 7, 6}}};
    for (int level = 0; level < kLevelSlots; ++level)
      bytes[level] = level <= kFormatMaxLevel ? kFormat[level] : ParityBytes{0, 1, 2};
    return bytes;
  }();
  static constexpr std::array<uint8_t, 256> kCrcLowBit = [] {
    std::array<uint8_t, 256> bits{};
    for (int x = 0; x < 256; ++x) bits[x] = kCrc16Table[x] & 1;
    return bits;
  }();

  // The probe's start for a hash: its top 32 bits scaled to the table size.
  static uint32_t homeSlot(uint64_t hash, uint32_t size) {
    return static_cast<uint32_t>(((hash >> 32) * size) >> 32);
  }
  // The slot a probe reads after `at`.
  uint32_t nextSlot(uint32_t at) const { return at + 1 == size_ ? 0 : at + 1; }
  // The start slot of a slot word's context, from its record (and the word's check value).
  uint32_t homeOf(const ContextRecord* contexts, uint64_t mask, uint32_t word) const;
  void sweepFreed(const ContextRecord* contexts, uint64_t mask);

  uint32_t* table_ = nullptr;
  uint32_t size_ = 0;        // slots in use
  uint32_t capacity_ = 0;    // slots the table has room for
  uint32_t tombstones_ = 0;  // slots of freed contexts
  uint8_t checkShift_ = 21;  // the index's bits, the parity's, then the check value's
  bool pseudo_ = false;
};

}  // namespace tavik
