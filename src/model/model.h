#pragma once
// The context model: stored contexts of the order's levels, each with the bytes that followed it
// and their frequencies; a byte is coded in the highest-level context first, escaping down the
// stored levels to the order-0 and order -1 tables, with the symbols offered above excluded
// below; then every context that took part learns the byte.
//
// One Model per run. It reads the driver's ByteHistory (the driver pushes the bytes) and codes
// through the range coder it is given. The coding operations are defined in
// model/model_coding.h and instantiated for RangeEncoder and RangeDecoder in model.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "model/escape_estimator.h"
#include "model/model_params.h"
#include "model/order0_model.h"
#include "model/records.h"
#include "model/repeat_shift.h"
#include "model/byte_history.h"
#include "format/text_flags.h"

namespace tavik {

class RangeEncoder;
class RangeDecoder;

struct ModelConfig {
  ModelParams params;          // capacities after selectModelParams (and the text-mode change)
  int order = 5;               // 4..7
  int pseudoOrder = 0;         // 0..2
  TextFlags text;              // read by the escape estimator's text adjustments
};

// Counters of the reclamation machinery, per level.
struct ModelStats {
  std::array<uint64_t, kLevelSlots> pruneCalls{};
  std::array<uint64_t, kLevelSlots> symbolPruneCalls{};  // of those, for want of symbol entries
  std::array<uint64_t, kLevelSlots> contextsFreed{};
  std::array<uint64_t, kLevelSlots> carvedChunks{};  // including the first chunk
};

class Model {
 public:
  static constexpr uint32_t kNoStamp = 0xFFFFFFFF;

  // Allocates all pools; throws Error when memory cannot be had.
  Model(const ModelConfig& config, const ByteHistory& history);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model();

  // Code the first byte of the data (order -1), or any later byte that reaches the model.
  // Encoder: ch is the byte, and it is returned. Decoder: ch is ignored, the decoded byte is
  // returned. `stamp` is the driver's byteCount while this byte is coded.
  template <class Coder> int codeFirstByte(Coder& coder, int ch, uint32_t stamp);
  template <class Coder> int codeByte(Coder& coder, int ch, uint32_t stamp);

  // After bytes the model did not see in order (runs, predicted bytes): the successor chain
  // must not link contexts across them.
  void breakSuccessorChain();
  // Every 64 bytes: turn the repeat counters into repeatShift (and halve them past 365).
  void adaptRepeatShift() { repeat_.adapt(); }

  // Inspection, for the report and for tests.
  const ModelStats& stats() const { return stats_; }
  int32_t levelHits(int level) const { return levelHits_[level + 1]; }  // level -1 ... 7
  int highestLevel() const { return highest_; }
  size_t allocatedBytes() const { return allocatedBytes_; }
  const Order0Model& order0() const { return order0_; }
  const OrderMinus1Model& orderMinus1() const { return orderMinus1_; }
  RepeatStats& repeatStats() { return repeat_; }
  const EscapeEstimator& escapeEstimator() const { return *escape_; }
  // The stored context of `level` for the current history, or nullptr; changes nothing.
  const ContextRecord* lookupContext(int level) const;
  // The entry after e in a list of `level`, or nullptr.
  const ListEntry* nextEntryOf(int level, const ListEntry& e) const {
    return e.next == kNil ? nullptr : levels_[level].symbols.at(e.next);
  }

 private:
  // A level's contexts hang in chains, as many as the level has buckets. The level's bucket
  // function (bucketOf) decides which contexts a prune pass takes (those of even or of odd
  // buckets, alternately), so a context's chain has the parity of its bucket; within a parity,
  // the chain is chosen by a hash of the key, which spreads the contexts evenly whatever the
  // data. At a pseudo-order level the key does not hold every byte the bucket depends on: the
  // bucket is part of the context's identity there, and it is the context's chain.
  //
  // Context i has the chain word chain[i]: the low 20 bits hold the next context of its chain
  // (or of the free list), kChainEnd at the end; the high 12 bits a tag of its key, which a
  // chain walk compares before it reads the record.
  static constexpr uint32_t kChainIndexBits = 20;
  static constexpr uint32_t kChainEnd = (1u << kChainIndexBits) - 1;
  static constexpr uint32_t kChainIndexMask = kChainEnd;
  static constexpr int kTagBits = 32 - kChainIndexBits;

  struct Level {
    ContextRecord* contexts = nullptr;
    uint32_t* chain = nullptr;
    EntryPool symbols;  // SymbolEntry at the highest level, ListEntry below
    // Chain heads: the head context's index + 1 in the low 20 bits, so that zeroed memory reads
    // as an empty chain (the table comes from calloc, whose pages the system maps only when
    // they are first used), and the head's tag in the high bits, so that a lookup that ends at
    // the head reads no chain word.
    uint32_t* headWords = nullptr;
    uint32_t contextCapacity = 0;
    uint32_t symbolCapacity = 0;
    uint32_t bucketCount = 0;
    uint32_t freeContext = kNil;    // contexts freed by pruning
    uint32_t unusedContext = 0;     // records from here on have never been used
    EntryRef freeSymbol = kNil;
    uint32_t carved = 0;  // symbol entries handed to the free list so far
    uint32_t entrySize = 0;  // bytes per entry of the symbol pool
    uint8_t phase = 0;    // which half of the chains (and buckets) the next prune pass takes
    // The chain of a key is ((key hash >> chainShift) & hashMask) | (bucket & bucketMask):
    // hash bits and the bucket's parity, or at a pseudo-order level the bucket alone.
    uint8_t chainShift = 0;
    uint32_t hashMask = 0;
    uint32_t bucketMask = 0;
    uint8_t nextLower = 0;
    uint8_t count = 0;  // stored levels at or below this one

    // Bit b is set while chain b holds contexts, so that a prune pass skips the empty chains.
    uint64_t* occupied = nullptr;

    uint32_t head(uint32_t bucket) const { return (headWords[bucket] & kChainIndexMask) - 1; }
    uint32_t headTagField(uint32_t bucket) const { return headWords[bucket] & ~kChainIndexMask; }
    // The new head's chain word must hold its tag.
    void setHead(uint32_t bucket, uint32_t index) {
      headWords[bucket] = index == kNil ? 0 : (chain[index] & ~kChainIndexMask) | (index + 1);
    }
    void markOccupied(uint32_t bucket) { occupied[bucket >> 6] |= uint64_t{1} << (bucket & 63); }
    void markEmpty(uint32_t bucket) { occupied[bucket >> 6] &= ~(uint64_t{1} << (bucket & 63)); }
    // The context after i, or kNil.
    uint32_t next(uint32_t i) const {
      const uint32_t n = chain[i] & kChainIndexMask;
      return n == kChainEnd ? kNil : n;
    }
    // Keeps i's tag; kNil becomes kChainEnd.
    void setNext(uint32_t i, uint32_t n) { chain[i] = (chain[i] & ~kChainIndexMask) | (n & kChainIndexMask); }
    uint32_t tagField(uint32_t i) const { return chain[i] & ~kChainIndexMask; }
  };
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };

  struct VisitRecord {
    uint8_t level;
    bool found;
    ListEntry* entry;  // found: the entry holding the byte; else the last entry of the list
  };

  // Coding in currentContext_: all symbols offered (first try) or only those not excluded.
  // The decoder sets ch. Return whether the byte was found.
  template <class Coder> bool codeInContext(Coder& coder, int& ch);
  template <class Coder> bool codeExcluded(Coder& coder, int& ch);
  template <class Coder> int codeFallback(Coder& coder, int ch);

  ContextRecord* findContext();
  void updateModel(uint8_t symbol);
  void hitUpdate(ContextRecord& x, ListEntry* entry, int level);
  void swapContents(ListEntry* a, ListEntry* b, int level);
  void pruneLevel(int level, uint32_t* tailRef);
  void pruneChain(int level, uint32_t bucket, uint32_t* tailRef);
  void extendSymbolFreeList(int level);
  void clearDeadSuccessors();

  uint32_t bucketOf(int level) const;
  uint64_t historyKey() const;
  // Where a key (masked to its level) is filed: its chain and its tag, in place in a chain word.
  struct Filing {
    uint32_t chainNo;
    uint32_t tagField;
  };
  [[gnu::always_inline]] Filing filingOf(int level, uint64_t maskedKey) const {
    const Level& lv = levels_[level];
    const uint64_t hash = maskedKey * 0x9E3779B97F4A7C15u;
    const uint32_t tagField = static_cast<uint32_t>(hash >> (64 - kTagBits)) << kChainIndexBits;
    const uint32_t chainNo =
        (static_cast<uint32_t>(hash >> lv.chainShift) & lv.hashMask) | (bucketOf(level) & lv.bucketMask);
    return {chainNo, tagField};
  }
  // Finds the context of `key` (masked by `mask`) in its chain: its index, or kNil. prev is set
  // to the context before it, or to the chain's last context when it is not there.
  static uint32_t searchChain(const Level& lv, Filing filing, uint64_t key, uint64_t mask, uint32_t& prev);
  // Marks every symbol of x as excluded for this byte; returns its last entry.
  ListEntry* excludeAll(ContextRecord& x, EntryPool pool);

  static ListEntry* lastHitOf(ContextRecord& x, EntryPool pool) {
    return x.lastHit == kNil ? nullptr : x.lastHit == kLastHitFirst ? &x.first : pool.at(x.lastHit);
  }
  static uint32_t entryRef(ContextRecord& x, EntryPool pool, const ListEntry* e) {
    return e == &x.first ? kLastHitFirst : pool.refOf(e);
  }
  uint32_t highestIndex(const ContextRecord& x) const {
    return static_cast<uint32_t>(&x - levels_[highest_].contexts);
  }

  const ByteHistory& history_;
  const int highest_;
  const int pseudoOrder_;
  std::array<Level, kLevelSlots> levels_{};
  std::array<std::unique_ptr<ContextRecord[]>, kLevelSlots> contextStore_;
  std::array<std::unique_ptr<uint32_t[]>, kLevelSlots> chainStore_;
  std::array<std::unique_ptr<unsigned char[]>, kLevelSlots> symbolStore_;
  std::array<std::unique_ptr<uint32_t[], FreeDeleter>, kLevelSlots> headStore_;
  std::array<std::unique_ptr<uint64_t[], FreeDeleter>, kLevelSlots> occupiedStore_;
  std::unique_ptr<EscapeEstimator> escape_;
  std::array<uint64_t, kLevelSlots> keyMask_{};
  size_t allocatedBytes_ = 0;

  Order0Model order0_;
  OrderMinus1Model orderMinus1_;
  ContextRecord orderZeroContext_{};
  RepeatStats repeat_;

  // Coding state of the current byte.
  uint32_t stamp_ = kNoStamp;
  int currentLevel_ = 0;
  ContextRecord* currentContext_ = nullptr;
  std::array<ContextRecord*, kLevelSlots> contextAtLevel_{};
  std::array<VisitRecord, kLevelSlots> visits_{};
  int visitCount_ = 0;
  bool exclusionActive_ = false;

  // Carried from byte to byte.
  uint8_t codedLevel_ = 0;
  uint8_t repeatMissRun_ = 1;
  SymbolEntry* pendingEntry_ = nullptr;    // highest-level entry whose successor is still to be set
  ContextRecord* nextContext_ = nullptr;   // where the next byte is tried first
  std::array<int32_t, kLevelSlots + 1> levelHits_{};
  std::array<uint32_t, 256> excludeStamp_;
  // The decoder's entries offered by the context being coded after an escape.
  std::array<ListEntry*, 256> offered_;
  int offeredCount_ = 0;

  ModelStats stats_;
};

extern template int Model::codeFirstByte<RangeEncoder>(RangeEncoder&, int, uint32_t);
extern template int Model::codeFirstByte<RangeDecoder>(RangeDecoder&, int, uint32_t);
extern template int Model::codeByte<RangeEncoder>(RangeEncoder&, int, uint32_t);
extern template int Model::codeByte<RangeDecoder>(RangeDecoder&, int, uint32_t);

}  // namespace tavik
