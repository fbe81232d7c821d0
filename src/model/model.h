#pragma once
// The context model: stored contexts of the order's levels, each with the bytes that followed it
// and their frequencies; a byte is coded in the highest-level context first, escaping down the
// stored levels to the order-0 and order -1 tables, with the symbols offered above excluded
// below; then every context that took part learns the byte.
//
// One Model per run. It reads the driver's ByteHistory (the driver pushes the bytes) and codes
// through the range coder it is given. The coding operations are defined in
// model/model_coding.h and instantiated for RangeEncoder and RangeDecoder in model.cpp.
//
// Memory: the stored levels' pools, their reclamation and the counts the format fixes are the
// LevelStore's (model/level_store.h); the model creates contexts and adds entries through it and
// keeps the successor chain of the highest level.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "format/text_flags.h"
#include "model/byte_history.h"
#include "model/context_index.h"
#include "model/escape_estimator.h"
#include "model/level_store.h"
#include "model/match_model.h"
#include "model/model_params.h"
#include "model/order0_model.h"
#include "model/records.h"
#include "model/repeat_shift.h"

namespace tavik {

class RangeEncoder;
class RangeDecoder;
struct ExcludedPass;

struct ModelConfig {
  ModelParams params;          // capacities after selectModelParams (and the text-mode change)
  int order = 5;               // 4..7; the extended model's 4..64
  int pseudoOrder = 0;         // 0..2; 0 in the extended model
  TextFlags text;              // read by the escape estimator's text adjustments
  // The extended model (params from selectExtendedParams): levels above 7, its own escape slots.
  bool extended = false;
  int variant = ModelChoice::kNewestVariant;  // the extended model's rules (ModelChoice)
};

class Model {
 public:
  static constexpr uint32_t kNoStamp = 0xFFFFFFFF;

  // Allocates all pools; throws Error when memory cannot be had.
  Model(const ModelConfig& config, const ByteHistory& history);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model();

  // Whether reset() can take `config` (the same pools), and a model for it that reads `history`,
  // in its start state at a cost in proportion to what the previous run touched.
  bool reusableFor(const ModelConfig& config) const;
  void reset(const ModelConfig& config, const ByteHistory& history);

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
  ModelStats stats() const;
  int32_t levelHits(int level) const { return levelHits_[level + 1]; }  // level -1 ... 7
  int highestLevel() const { return highest_; }
  size_t allocatedBytes() const { return allocatedBytes_; }
  const Order0Model& order0() const { return order0_; }
  const OrderMinus1Model& orderMinus1() const { return orderMinus1_; }
  const EscapeEstimator& escapeEstimator() const { return *escape_; }
  // The stored context of `level` for the current history, or nullptr; changes nothing.
  const ContextRecord* lookupContext(int level) const;

 private:
  using Level = StoredLevel;

  struct VisitRecord {
    ContextRecord* context;
    uint8_t level;
    bool found;
    uint8_t position;  // found: the entry holding the byte; else not read
  };

  // Coding in currentContext_: all symbols offered (first try) or only those not excluded.
  // The decoder sets ch. Return whether the byte was found.
  // kAlone: the byte's first context, the only one visited should the byte be found there: the
  // hit is then not recorded in visits_ but in hit_, for the hit update that follows.
  template <bool kHighest, bool kAlone, class Coder> bool codeInContext(Coder& coder, int& ch);
  template <class Coder> bool codeExcluded(Coder& coder, int& ch);
  template <class Coder> int codeFallback(Coder& coder, int ch);
  // The byte in the contexts, after the repeat predictor (extended model) has had its say.
  template <class Coder> int codeInModel(Coder& coder, int ch, uint32_t stamp);
  // The extended model's repeat prediction, when there is one: whether it holds (the decoder
  // learns it here).
  template <class Coder> bool codePrediction(Coder& coder, int ch);
  // codeByte with the repeat predictor.
  template <class Coder>
  [[gnu::noinline]] int codeWithPrediction(Coder& coder, int ch, uint32_t stamp);
  // An entry of the context being coded (nullptr: none), the frequencies before it, and its
  // position in the list.
  struct Located {
    Slot* entry;
    uint32_t cum;
    uint32_t position;

    // Block entry `index` (list position index + 1) of a block of kStride-byte slots.
    template <uint32_t kStride>
    static Located inBlock(unsigned char* block, uint32_t index, uint32_t cum) {
      return {reinterpret_cast<Slot*>(block + size_t{index} * kStride), cum, index + 1};
    }
    // Narrows the coder's interval to the entry's, or without an entry to the escape's, which
    // starts at `escapeCum` and is `escapeFreq` wide.
    template <class Coder>
    void code(Coder& coder, uint32_t escapeCum, uint32_t escapeFreq, uint32_t total) const {
      if (entry != nullptr)
        coder.code(cum, entry->freq, total);
      else
        coder.code(escapeCum, escapeFreq, total);
    }
  };
  // The entry of x, with `rest` entries in its block, holding the encoder's ch, or whose interval
  // holds the decoder's target t (nullptr when t is in the escape's interval).
  template <uint32_t kStride>
  Located locate(ContextRecord& x, unsigned char* block, uint32_t rest, int ch) const;
  template <uint32_t kStride>
  Located locateTarget(ContextRecord& x, unsigned char* block, uint32_t rest, uint32_t t,
                       uint32_t symbolTotal) const;
  // The same after an escape, over the symbols not excluded (below the highest level).
  static Located locateOffered(ContextRecord& x, unsigned char* block, uint32_t rest, int ch,
                               bool firstOffered, const ExcludedPass& pass);
  Located locateOfferedTarget(ContextRecord& x, unsigned char* block, uint32_t rest, uint32_t t,
                              uint32_t offered, uint32_t firstFreq) const;

  // Where the current history's context of a level is looked for.
  ContextIndex::Probe probeFor(int level) const;
  // The same with the level's key (keyFor) at hand: above the format's levels it is a hash,
  // taken once per lookup.
  ContextIndex::Probe probeWith(int level, uint64_t unmasked) const;
  // Starts fetching the index slot where the lookup of `history` at `level` begins (not above
  // the format's levels, whose keys are hashes of more bytes than `history` holds).
  void prefetchSlot(int level, uint64_t history) const {
    if (level > kFormatMaxLevel) return;
    levels_[level].index.prefetch(history & levels_.keyMask(level));
  }
  // For the next byte when it starts with a lookup: the highest level's slot, and the next
  // level's, which it needs when the highest context has to be created (the levels below have
  // small tables).
  void prefetchLookups(uint64_t history) const {
    prefetchSlot(highest_, history);
    prefetchSlot(levels_[highest_].nextLower, history);
    if (highest_ > kFormatMaxLevel) prefetchLongLookups(static_cast<uint8_t>(history));
  }
  // The same for the levels above the format's, whose keys are hashes: the next byte's history
  // is the present one and `next`.
  void prefetchLongLookups(uint8_t next) const {
    for (int level = highest_, n = 0; level > kFormatMaxLevel && n < 2;
         level = levels_[level].nextLower, ++n)
      levels_[level].index.prefetch(longKeyAfter(level, next) & levels_.keyMask(level));
  }

  ContextRecord* findContext(ContextRecord* from);
  // A new context for the current history, whose key (keyFor(level)) is `key`.
  ContextRecord* createContext(int level, const ContextIndex::Probe& probe, uint32_t insertAt,
                               uint64_t key);
  void updateModel(uint8_t symbol);
  // The update of x, a context of `level` whose entry at `position` (`entry`) held the byte.
  void hitUpdate(ContextRecord& x, uint32_t position, int level, Slot* entry);
  void appendSymbol(ContextRecord& x, int level, uint8_t symbol, const ContextRecord& k,
                    const Slot* f);

  uint64_t historyKey() const;
  // The key of the current history's context at `level`, before the level's mask: the history's
  // bytes up to the format's levels, above them a hash of the level's bytes (longKey).
  [[gnu::always_inline]] uint64_t keyFor(int level) const {
    return level <= kFormatMaxLevel ? historyKey() : longKey(level);
  }
  uint64_t longKey(int level) const;
  // The same for the history after `next` is pushed; and the hash of `level` bytes, oldest first.
  uint64_t longKeyAfter(int level, uint8_t next) const;
  static uint64_t hashLevel(const uint8_t* bytes, int level);
  // Marks every symbol of x as excluded for this byte: its first entry's and those of the
  // `count` entries of its block.
  template <uint32_t kStride>
  void excludeAll(const ContextRecord& x, const unsigned char* block, uint32_t count);

  static ListTail tailOf(const Level& lv, ContextRecord& x) {
    return {lv.arena.at(x.block), lv.arena.slotBytes(), listLength(x) - 1};
  }
  // Entry `position` of x, a context of lv: with the slot size as a constant, or read from the
  // arena. The second keeps its own formula: the hit update runs it for every level that knew
  // the byte, and 64-bit offsets there take 0.6 % fewer instructions per byte than entryOf's.
  template <uint32_t kStride>
  static Slot* entryAt(const Level& lv, ContextRecord& x, uint32_t position) {
    return entryOf(x, lv.arena.base(), kStride, blockOffset(x.block), position);
  }
  static Slot* entryAt(const Level& lv, ContextRecord& x, uint32_t position) {
    if (position == 0) return &x.first;
    return reinterpret_cast<Slot*>(lv.arena.base() + (size_t{blockOffset(x.block)} + position - 1) *
                                                         lv.arena.slotBytes());
  }
  Entry* pendingEntry() {
    ContextRecord& x = levels_[highest_].contexts[pendingContext_];
    return static_cast<Entry*>(entryAt<sizeof(Entry)>(levels_[highest_], x, pendingPosition_));
  }
  // Sets the successor of the pending entry (if any) to the highest-level context `index`, or to
  // none, and clears it.
  void settlePending(uint32_t index) {
    if (pendingContext_ != kNone) {
      pendingEntry()->successor = levels_.successorTo(index);
      pendingContext_ = kNone;
    }
  }
  void settlePendingNone() {
    if (pendingContext_ != kNone) {
      pendingEntry()->successor = kNone;
      pendingContext_ = kNone;
    }
  }
  uint32_t highestIndex(const ContextRecord& x) const {
    return static_cast<uint32_t>(&x - levels_[highest_].contexts);
  }

  void startState();

  ModelConfig config_;
  const ByteHistory* history_;
  const int highest_;
  const int pseudoOrder_;
  LevelStore levels_;  // the pools of the stored levels, indexed by level
  std::unique_ptr<EscapeEstimator> escape_;
  std::array<uint8_t, kLevelSlots> escapeLevel_{};  // the escape estimator's level of each level
  size_t allocatedBytes_ = 0;
  const bool wideSearch_;  // the block searches may use 256-bit vector instructions

  Order0Model order0_;
  OrderMinus1Model orderMinus1_;
  MatchModel match_;  // the extended model's (params.matchBufferBits > 0)
  const bool matching_;
  uint16_t* learnPrediction_ = nullptr;  // a prediction not coded, to learn from the byte
  // The repeat prediction for the byte being coded: none, or not coded, failed, held (the
  // MatchHint of a context whose symbol is the predicted byte).
  MatchHint prediction_ = MatchHint::kNoPrediction;
  ContextRecord orderZeroContext_{};
  RepeatStats repeat_;

  // Coding state of the current byte.
  uint32_t stamp_ = kNoStamp;
  int currentLevel_ = 0;
  ContextRecord* currentContext_ = nullptr;
  std::array<VisitRecord, kLevelSlots> visits_{};
  int visitCount_ = 0;
  struct FirstHit {
    Slot* entry;
    uint8_t position;
  };
  FirstHit hit_{};  // the found entry after a hit in the first context alone, and its position
  bool exclusionActive_ = false;

  // Carried from byte to byte.
  uint8_t codedLevel_ = 0;
  uint8_t repeatMissRun_ = 1;
  // The highest-level entry whose successor is still to be set, as (context, position): blocks
  // move when they grow or when the arena is compacted, positions do not.
  uint32_t pendingContext_ = kNone;
  uint8_t pendingPosition_ = 0;
  ContextRecord* nextContext_ = nullptr;  // where the next byte is tried first, when it still
  uint32_t nextSuccessor_ = kNone;        // follows this successor (LevelStore::follows)
  std::array<int32_t, kLevelSlots + 1> levelHits_{};
  std::array<uint32_t, 256> excludeStamp_;
  // The decoder's offered frequency of each block entry of the context coded after an escape (0
  // for an excluded symbol).
  std::array<uint32_t, 256> offeredFreq_;
};

extern template int Model::codeFirstByte<RangeEncoder>(RangeEncoder&, int, uint32_t);
extern template int Model::codeFirstByte<RangeDecoder>(RangeDecoder&, int, uint32_t);
extern template int Model::codeByte<RangeEncoder>(RangeEncoder&, int, uint32_t);
extern template int Model::codeByte<RangeDecoder>(RangeDecoder&, int, uint32_t);

}  // namespace tavik
