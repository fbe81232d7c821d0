#include "model/model.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "coder/range_coder.h"
#include "common/crc16.h"
#include "model/model_coding.h"

namespace tavik {

namespace {

// Asks the system to back the whole 2 MB pages inside a pool with huge pages where it offers
// them: lookups jump across tens of MB, and with 4 KB pages most of them also miss the address
// translation caches; first touches fault 512 times less often. Pages are still mapped only
// when first touched, so a small input keeps a small footprint. Where huge pages are not
// available the advice changes nothing.
void adviseHugePages(const void* block, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

Model::Model(const ModelConfig& config, const ByteHistory& history)
    : history_(history), highest_(config.order), pseudoOrder_(config.pseudoOrder) {
  const ModelParams& params = config.params;
  try {
    for (int level = 1; level <= highest_; ++level) {
      Level& lv = levels_[level];
      lv.nextLower = params.nextLowerLevel[level];
      lv.count = params.levelCount[level];
      lv.contextCapacity = params.contextCapacity[level];
      lv.symbolCapacity = params.symbolCapacity[level];
      lv.bucketCount = params.hashBuckets[level];
      if (lv.symbolCapacity > 0) {
        // Only the highest level's entries keep successors; the lower levels' pools hold the
        // smaller ListEntry. Left untouched until carved.
        lv.entrySize = level == highest_ ? sizeof(SymbolEntry) : sizeof(ListEntry);
        const size_t poolBytes = size_t{lv.entrySize} * lv.symbolCapacity;
        if (poolBytes > kMaxPoolBytes) throw Error(Status::kBadOptions);
        symbolStore_[level].reset(new unsigned char[poolBytes]);
        lv.symbols.base = symbolStore_[level].get();
        adviseHugePages(lv.symbols.base, poolBytes);
        allocatedBytes_ += poolBytes;
        extendSymbolFreeList(level);
      }
      if (lv.contextCapacity > 0) {
        // Records and chain words are left untouched: they are handed out in index order as
        // they are first needed, so set-up and the resident memory of a small input stay small.
        // A chain word holds indexes below kChainEnd (the largest capacity is 1,040,383).
        if (lv.contextCapacity >= kChainEnd) throw Error(Status::kBadOptions);
        contextStore_[level].reset(new ContextRecord[lv.contextCapacity]);
        lv.contexts = contextStore_[level].get();
        adviseHugePages(lv.contexts, sizeof(ContextRecord) * lv.contextCapacity);
        chainStore_[level].reset(new uint32_t[lv.contextCapacity]);
        lv.chain = chainStore_[level].get();
        adviseHugePages(lv.chain, sizeof(uint32_t) * lv.contextCapacity);
        allocatedBytes_ += (sizeof(ContextRecord) + sizeof(uint32_t)) * lv.contextCapacity;
      }
      if (lv.bucketCount > 0) {
        // Power-of-two bucket counts from 2 to 2^18: the chain bits lie below the tag bits.
        if (!std::has_single_bit(lv.bucketCount) || lv.bucketCount < 2 || lv.bucketCount > (1u << 18))
          throw Error(Status::kBadOptions);
        const bool pseudoLevel = level == kMaxLevel && pseudoOrder_ > 0;
        lv.chainShift = static_cast<uint8_t>(64 - kTagBits - std::countr_zero(lv.bucketCount));
        lv.hashMask = pseudoLevel ? 0 : lv.bucketCount - 2;
        lv.bucketMask = pseudoLevel ? lv.bucketCount - 1 : 1;
        headStore_[level].reset(static_cast<uint32_t*>(std::calloc(lv.bucketCount, sizeof(uint32_t))));
        if (headStore_[level] == nullptr) throw std::bad_alloc();
        lv.headWords = headStore_[level].get();
        adviseHugePages(lv.headWords, sizeof(uint32_t) * lv.bucketCount);
        const size_t occupiedWords = (lv.bucketCount + 63) / 64;
        occupiedStore_[level].reset(static_cast<uint64_t*>(std::calloc(occupiedWords, sizeof(uint64_t))));
        if (occupiedStore_[level] == nullptr) throw std::bad_alloc();
        lv.occupied = occupiedStore_[level].get();
        allocatedBytes_ += sizeof(uint32_t) * lv.bucketCount + sizeof(uint64_t) * occupiedWords;
      }
    }
    escape_ = std::make_unique<EscapeEstimator>(config.text, history);
    allocatedBytes_ += EscapeEstimator::tableBytes();
  } catch (const std::bad_alloc&) {
    throw Error(Status::kNoMemory);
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
  orderZeroContext_.first = {{0, 8, kNil}, kNil};
  orderZeroContext_.lastHit = kNil;

  excludeStamp_.fill(kNoStamp);
}

Model::~Model() = default;

void Model::breakSuccessorChain() {
  if (pendingEntry_ != nullptr) {
    pendingEntry_->successor = kNil;
    pendingEntry_ = nullptr;
  }
  nextContext_ = nullptr;
}

[[gnu::always_inline]] inline uint32_t Model::bucketOf(int level) const {
  const ByteHistory& h = history_;
  const auto& t = kCrc16Table;
  const uint32_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4], h5 = h[5];
  switch (level) {
    case 1:
      return h0;
    case 2:
      return ((((h0 << 4) ^ h0) << 3) ^ (t[h0] & 0x7FFFu)) ^ h1;
    case 3:
      return ((((h0 << 4) ^ h1) << 4) ^ t[h2]) ^ h0;
    case 4:
      return (((((((h1 ^ h0) << 2) ^ h2 ^ h3) << 3) ^ h1 ^ h3) << 3)) ^ h0;
    case 5:
      return ((((((((h3 ^ h0) << 3) ^ h1 ^ h2) << 5) ^ t[h4]) << 2)) ^ t[h2]) ^ h0;
    case 6:
      return ((((((((h1 ^ h0) << 3) ^ h4 ^ h2) << 5) ^ t[h3]) << 2)) ^ t[h5] ^ h5) ^ h0;
    default:
      return ((((((((h1 ^ h0) << 3) ^ h4 ^ h2) << 5) ^ t[h5 ^ h3]) << 1)) ^ t[h[6 + pseudoOrder_]]) ^ h0;
  }
}

// h[0] ... h[6] in the byte order of a record's key (h[7] is dropped by every level's mask).
uint64_t Model::historyKey() const {
  static_assert(std::endian::native == std::endian::little);
  return history_.recent();
}

static inline uint64_t loadKey(const ContextRecord& x) {
  uint64_t key;  // the seven key bytes and the usage byte, which the mask drops
  std::memcpy(&key, x.key, 8);
  return key;
}

// The walk reads the head word and chain words, and a record only when its tag matches.
[[gnu::always_inline]] inline uint32_t Model::searchChain(const Level& lv, Filing filing, uint64_t key,
                                                          uint64_t mask, uint32_t& prev) {
  prev = kNil;
  uint32_t tagField = lv.headTagField(filing.chainNo);
  for (uint32_t i = lv.head(filing.chainNo); i != kNil;) {
    if (tagField == filing.tagField && ((loadKey(lv.contexts[i]) ^ key) & mask) == 0) return i;
    prev = i;
    i = lv.next(i);
    if (i != kNil) tagField = lv.tagField(i);
  }
  return kNil;
}

const ContextRecord* Model::lookupContext(int level) const {
  const Level& lv = levels_[level];
  if (lv.headWords == nullptr) return nullptr;
  const uint64_t key = historyKey(), mask = keyMask_[level];
  uint32_t prev;
  const uint32_t i = searchChain(lv, filingOf(level, key & mask), key, mask, prev);
  return i == kNil ? nullptr : &lv.contexts[i];
}

ContextRecord* Model::findContext() {
  const int n = levels_[currentLevel_].count;
  if (currentLevel_ == 0 || n == 0) return nullptr;
  const uint64_t key = historyKey();
  for (int step = 0; step < n; ++step) {
    const int level = currentLevel_;
    Level& lv = levels_[level];
    ContextRecord* const contexts = lv.contexts;
    const uint64_t mask = keyMask_[level];
    const Filing filing = filingOf(level, key & mask);
    const uint32_t chainNo = filing.chainNo;

    uint32_t prev;
    const uint32_t i = searchChain(lv, filing, key, mask, prev);
    if (i != kNil) {
      if (prev != kNil) {  // move to front
        lv.setNext(prev, lv.next(i));
        lv.setNext(i, lv.head(chainNo));
        lv.setHead(chainNo, i);
      }
      contextAtLevel_[level] = &contexts[i];
      return &contexts[i];
    }

    // Not stored (prev is the chain's last context): create it at the end of the chain, from the free list, else from the records
    // never used, else by pruning the level.
    uint32_t tail = prev;
    uint32_t r;
    if (lv.freeContext != kNil) {
      r = lv.freeContext;
      lv.freeContext = lv.next(r);
    } else if (lv.unusedContext < lv.contextCapacity) {
      r = lv.unusedContext++;
      ContextRecord& fresh = contexts[r];
      fresh = ContextRecord{};
      fresh.first.next = fresh.first.successor = fresh.lastHit = kNil;
    } else {
      do {
        if (level == highest_ && pendingEntry_ != nullptr) {
          pendingEntry_->successor = kNil;
          pendingEntry_ = nullptr;
        }
        pruneLevel(level, &tail);
      } while (lv.freeContext == kNil);
      r = lv.freeContext;
      lv.freeContext = lv.next(r);
    }
    ContextRecord& x = contexts[r];
    lv.chain[r] = filing.tagField | kChainEnd;
    if (tail == kNil) {
      lv.setHead(chainNo, r);
      lv.markOccupied(chainNo);
    } else {
      lv.setNext(tail, r);
    }
    std::memcpy(x.key, &key, sizeof x.key);  // the bytes beyond the level are masked off
    x.usage = kInitialUsage[level];
    x.total = 0;
    contextAtLevel_[level] = &x;
    visits_[visitCount_++] = {static_cast<uint8_t>(level), false, nullptr};
    currentLevel_ = lv.nextLower;
  }
  return nullptr;
}

ListEntry* Model::excludeAll(ContextRecord& x, EntryPool pool) {
  ListEntry* e = &x.first;
  for (;;) {
    excludeStamp_[e->symbol] = stamp_;
    if (e->next == kNil) return e;
    e = pool.at(e->next);
  }
}

void Model::updateModel(uint8_t symbol) {
  // F: the entry that held the byte, K: the context it was coded in. K is the last context
  // visited, so it is updated last and the rules below see it unchanged.
  const VisitRecord* lastVisit = visitCount_ > 0 ? &visits_[visitCount_ - 1] : nullptr;
  const ListEntry* const f = lastVisit != nullptr && lastVisit->found ? lastVisit->entry : nullptr;
  const ContextRecord& k = *currentContext_;

  for (int v = 0; v < visitCount_; ++v) {
    const VisitRecord& visit = visits_[v];
    const int level = visit.level;
    Level& lv = levels_[level];
    const EntryPool pool = lv.symbols;
    ContextRecord& x = *contextAtLevel_[level];
    const bool atHighest = level == highest_;

    if (visit.found) {
      hitUpdate(x, visit.entry, level);
    } else if (x.total == 0) {
      // Created for this byte: it gets its first symbol.
      const uint16_t freq = firstSymbolFrequency(k, f, symbol);
      x.first.symbol = symbol;
      x.first.freq = freq;
      x.total = freq;
      x.first.next = kNil;
      if (atHighest) {
        if (pendingEntry_ != nullptr) pendingEntry_->successor = highestIndex(x);
        pendingEntry_ = &x.first;
        nextContext_ = nullptr;
      }
      x.symbolCount = 1;
      x.lastHit = kNil;
    } else if (lv.freeSymbol != kNil) {
      // Append the symbol at the end of the list.
      prepareAppend(x, pool);
      const EntryRef n = lv.freeSymbol;
      ListEntry& entry = *pool.at(n);
      entry.freq = 8;
      x.total = static_cast<uint16_t>(x.total + 8);
      if (f != nullptr) {
        const AppendShare share = appendShare(k, *f, x, symbol);
        entry.freq = static_cast<uint16_t>(entry.freq + share.add);
        x.total = static_cast<uint16_t>(x.total + share.add);
        x.lastHit = share.favour ? n : kNil;
      }
      entry.symbol = symbol;
      lv.freeSymbol = entry.next;
      entry.next = kNil;
      visit.entry->next = n;
      x.usage = static_cast<uint8_t>(x.usage >> 1);
      if (atHighest) {
        if (pendingEntry_ != nullptr) pendingEntry_->successor = highestIndex(x);
        pendingEntry_ = static_cast<SymbolEntry*>(&entry);
        nextContext_ = nullptr;
      }
      x.symbolCount = static_cast<uint8_t>(x.symbolCount + 1);
    } else {
      // No free entry: the symbol is not added this time, and room is made for later bytes.
      x.lastHit = kNil;
      if (atHighest) {
        if (pendingEntry_ != nullptr) pendingEntry_->successor = kNil;
        pendingEntry_ = nullptr;
        nextContext_ = nullptr;
      }
      if (lv.carved < lv.symbolCapacity) {
        extendSymbolFreeList(level);
      } else {
        while (lv.freeSymbol == kNil) {
          ++stats_.symbolPruneCalls[level];
          pruneLevel(level, nullptr);
        }
      }
    }
  }
  exclusionActive_ = false;
  visitCount_ = 0;
}

void Model::extendSymbolFreeList(int level) {
  Level& lv = levels_[level];
  const uint32_t begin = lv.carved;
  const uint32_t end = std::min(lv.symbolCapacity, begin + kCarveChunk);
  const EntryPool pool = lv.symbols;
  const uint32_t size = lv.entrySize;
  for (uint32_t i = begin; i < end; ++i) {
    ListEntry* const e = pool.at(i * size);
    e->next = i + 1 < end ? (i + 1) * size : kNil;
    if (level == highest_) static_cast<SymbolEntry*>(e)->successor = kNil;
  }
  lv.freeSymbol = begin * size;
  lv.carved = end;
  ++stats_.carvedChunks[level];
}

void Model::pruneLevel(int level, uint32_t* tailRef) {
  Level& lv = levels_[level];
  ++stats_.pruneCalls[level];
  // The chains of this pass's parity that hold contexts, a bitmap word at a time.
  const uint64_t parityMask = lv.phase != 0 ? 0xAAAAAAAAAAAAAAAAu : 0x5555555555555555u;
  const uint32_t words = (lv.bucketCount + 63) / 64;
  for (uint32_t w = 0; w < words; ++w) {
    for (uint64_t bits = lv.occupied[w] & parityMask; bits != 0; bits &= bits - 1)
      pruneChain(level, w * 64 + static_cast<uint32_t>(std::countr_zero(bits)), tailRef);
  }
  if (level == highest_) clearDeadSuccessors();
  lv.phase ^= 1;
}

// One chain of a prune pass: contexts in use have their usage halved, the others are freed with
// their symbol entries. tailRef, when given, follows a freed context to its predecessor.
void Model::pruneChain(int level, uint32_t b, uint32_t* tailRef) {
  Level& lv = levels_[level];
  ContextRecord* const contexts = lv.contexts;
  const EntryPool pool = lv.symbols;
  uint32_t prev = kNil;
  for (uint32_t i = lv.head(b); i != kNil;) {
    ContextRecord& x = contexts[i];
    const uint32_t next = lv.next(i);
    if (x.usage > 0) {
      x.usage = static_cast<uint8_t>(x.usage >> 1);
      prev = i;
    } else {
      if (prev != kNil) {
        lv.setNext(prev, next);
      } else {
        lv.setHead(b, next);
        if (next == kNil) lv.markEmpty(b);
      }
      if (tailRef != nullptr && *tailRef == i) *tailRef = prev;
      lv.setNext(i, lv.freeContext);  // the free list keeps the stale tag
      lv.freeContext = i;
      x.total = 0;
      for (EntryRef e = x.first.next; e != kNil;) {
        const EntryRef after = pool.at(e)->next;
        pool.at(e)->next = lv.freeSymbol;
        lv.freeSymbol = e;
        e = after;
      }
      ++stats_.contextsFreed[level];
    }
    i = next;
  }
}

// Successors that point to contexts freed by the pruning of the highest level are cleared in
// every stored context. The records are taken in index order; those with a zero total are free
// (a stored context always holds a symbol while its level is pruned).
void Model::clearDeadSuccessors() {
  Level& lv = levels_[highest_];
  ContextRecord* const contexts = lv.contexts;
  const EntryPool pool = lv.symbols;
  for (uint32_t i = 0; i < lv.unusedContext; ++i) {
    if (contexts[i].total == 0) continue;
    for (ListEntry* e = &contexts[i].first; e != nullptr; e = nextEntry(pool, e)) {
      SymbolEntry* const s = static_cast<SymbolEntry*>(e);
      if (s->successor != kNil && contexts[s->successor].total == 0) s->successor = kNil;
    }
  }
}

template int Model::codeFirstByte<RangeEncoder>(RangeEncoder&, int, uint32_t);
template int Model::codeFirstByte<RangeDecoder>(RangeDecoder&, int, uint32_t);
template int Model::codeByte<RangeEncoder>(RangeEncoder&, int, uint32_t);
template int Model::codeByte<RangeDecoder>(RangeDecoder&, int, uint32_t);

}  // namespace tavik
