// The model's rules on worked numbers: update arithmetic, repeat bonus, escape estimation,
// repeatShift, the fallback tables, and the first codings of a fresh model as seen by a coder
// that records the triples.

#include <gtest/gtest.h>

#include <span>
#include <tuple>
#include <vector>

#include "model/model.h"
#include "model/model_coding.h"
#include "model/update_rules.h"

namespace tavik {

// Sets an estimator's cells and carried state to the case a test checks.
struct EscapeEstimatorState {
  static EscapeCell& cell(EscapeEstimator& est, int slot, int group, int cls) {
    using E = EscapeEstimator;
    return est.cells_[(static_cast<size_t>(slot) * E::kGroups + group) * E::kClasses + cls];
  }
  static void setLastEscape(EscapeEstimator& est, uint32_t e) { est.lastEscape_ = e; }
  static void setFirstTryRun(EscapeEstimator& est, int32_t run) { est.firstTryRun_ = run; }
};

namespace {

// The entries after a context's first, as a lower level keeps them.
template <size_t N>
ListTail tailOf(Slot (&entries)[N]) {
  // The tail points into the caller's array, with one Slot as its stride, so halving writes
  // straight back into it and a test reads the new frequencies from the same array. The array must
  // outlive the tail.
  return {reinterpret_cast<unsigned char*>(entries), sizeof(Slot), N};
}

// One coding step: the interval starting at cum with width freq, out of total. The defaulted
// comparison lets whole vectors of steps be checked at once, in coding order.
struct Triple {
  uint32_t cum, freq, total;
  bool operator==(const Triple&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Triple& t) {
  return os << "[" << t.cum << "+" << t.freq << " of " << t.total << "]";
}

// Same calling shape as RangeEncoder; keeps the triples instead of coding them.
struct RecordingCoder {
  static constexpr bool kDecoding = false;
  std::vector<Triple> triples;
  void code(uint32_t cum, uint32_t freq, uint32_t total) { triples.push_back({cum, freq, total}); }
};

// Same calling shape as RangeDecoder; answers getFreq with a given target.
struct TargetDecoder {
  static constexpr bool kDecoding = true;
  uint32_t target = 0;
  std::vector<Triple> triples;
  uint32_t pendingTotal = 0;
  // A decoder learns its interval only after asking for a target, so the total is kept here for
  // the code() call that follows. That call ignores its own third argument and records this one,
  // hence getFreq must come first.
  uint32_t getFreq(uint32_t total) {
    pendingTotal = total;
    return target;
  }
  void code(uint32_t cum, uint32_t freq, uint32_t) { triples.push_back({cum, freq, pendingTotal}); }
};

// Value initialisation zeroes the fields not set below. The total is not derived from the
// frequencies, so a caller has to pass numbers that fit together, or deliberately extreme ones.
ContextRecord record(uint16_t total, uint8_t symbolCount, uint8_t firstSymbol, uint16_t firstFreq) {
  ContextRecord r{};
  r.total = total;
  r.symbolCount = symbolCount;
  r.first.symbol = firstSymbol;
  r.first.freq = firstFreq;
  r.first.successor = kNone;
  return r;
}

// ---- update arithmetic ----

TEST(ModelUpdate, FirstFrequencyAfterTheFallbackTables) {
  // A quarter of the total 24 is 6, so byte 0 gets 128 / 11 = 11, plus 8. The second check asks
  // for a byte that is not the record's first symbol and has no entry either, and only the base of
  // 8 remains.
  const ContextRecord orderZero = record(24, 1, 0, 8);
  EXPECT_EQ(firstSymbolFrequency(orderZero, nullptr, 0), 19);  // (8*16)/(6+1+4)+8
  EXPECT_EQ(firstSymbolFrequency(orderZero, nullptr, 'a'), 8);
}

TEST(ModelUpdate, FirstFrequencyFromTheFoundEntry) {
  const ContextRecord k = record(400, 5, 'x', 100);
  // 6400 is 32 times the entry's 200, and 6400 / 210 gives 30 in whole numbers. In the second case
  // the entry holds nearly all of its context's total, and the result stops at the cap of 8191.
  const Slot f{'y', 0, 200};
  EXPECT_EQ(firstSymbolFrequency(k, &f, 'y'), 38);  // 6400/210+8
  const Slot huge{'y', 0, 4000};
  EXPECT_EQ(firstSymbolFrequency(record(4010, 2, 'x', 10), &huge, 'y'), 8191);
}

TEST(ModelUpdate, FirstFrequencyTakesTheTotalAsSigned) {
  // A total of 0x8000 reads as -32768: quarter -8192, so the divisor is negative.
  const ContextRecord k = record(0x8000, 1, 'a', 100);
  // The divisor is -8187, and integer division truncates towards zero, so the quotient vanishes
  // and the base of 8 is left.
  EXPECT_EQ(firstSymbolFrequency(k, nullptr, 'a'), static_cast<uint16_t>(1600 / (-8192 + 1 + 4) + 8));
}

TEST(ModelUpdate, LoneSymbolGivesUpASixteenthBeforeAnAppend) {
  // 100 / 16 is 6 in whole numbers, so 94 stays. With a single symbol the total equals its
  // frequency, and both have to drop together; the empty tail says there are no further entries.
  ContextRecord x = record(100, 1, 'a', 100);
  prepareAppend(x, ListTail{});
  EXPECT_EQ(+x.first.freq, 94);
  EXPECT_EQ(+x.total, 94);
}

TEST(ModelUpdate, SmallContextWithLargeTotalIsHalvedBeforeAnAppend) {
  // Frequencies 100 and 81 become 50 and 41, because halves round up, and the total becomes their
  // sum, 91.
  Slot pool[1] = {{'b', 0, 81}};
  ContextRecord x = record(181, 2, 'a', 100);
  prepareAppend(x, tailOf(pool));
  EXPECT_EQ(+x.first.freq, 50);
  EXPECT_EQ(+pool[0].freq, 41);
  EXPECT_EQ(+x.total, 91);

  // One less in the total, 100 + 80 = 180, is the largest that two symbols may have without being
  // halved. The record is rebuilt because the first call changed it.
  pool[0].freq = 80;
  x = record(180, 2, 'a', 100);
  prepareAppend(x, tailOf(pool));
  EXPECT_EQ(+x.total, 180);
}

TEST(ModelUpdate, HalvingRoundsUpAndKeepsOne) {
  Slot pool[2] = {{'b', 0, 1}, {'c', 0, 7}};
  ContextRecord x = record(18, 3, 'a', 10);
  // The new total is the sum of the rounded halves, 5 + 1 + 4 = 10, not half of the old total,
  // which would be 9. Rounding up also keeps a frequency of 1 from reaching 0, which would leave a
  // symbol without an interval.
  halveContext(x, tailOf(pool));
  EXPECT_EQ(+x.first.freq, 5);
  EXPECT_EQ(+pool[0].freq, 1);
  EXPECT_EQ(+pool[1].freq, 4);
  EXPECT_EQ(+x.total, 10);
}

TEST(ModelUpdate, AppendShare) {
  const ContextRecord k = record(400, 5, 'x', 120);
  const Slot f{'x', 0, 120};
  const ContextRecord x = record(50, 2, 'q', 30);
  // 3840 is 32 times the frequency 120, and the other branch uses 16 times, 1920. The three shares
  // come to 27, 18 and 19; the last is larger than the second because the wide context's divisor
  // term falls to its minimum of 1.
  const AppendShare same = appendShare(k, f, x, 'x');  // the byte is K's first symbol
  EXPECT_EQ(same.add, 3840 / (100 + 40));
  EXPECT_TRUE(same.favour);
  const Slot g{'y', 0, 120};
  const AppendShare other = appendShare(k, g, x, 'y');
  EXPECT_EQ(other.add, 1920 / (100 + 6));
  EXPECT_FALSE(other.favour);
  const ContextRecord wide = record(50, 9, 'q', 30);
  EXPECT_EQ(appendShare(k, g, wide, 'y').add, 1920 / (100 + 1));  // d <= 0 becomes 1
}

// ---- repeat bonus ----

TEST(ModelRepeatBonus, ShiftByCase) {
  struct Case {
    bool atHighest, previousAtHighest;
    uint8_t s, r;
    int shift;
  };
  // With both flags set the two numbers add up, 4 + 3 = 7 and 5 + 27 = 32. Below the highest level
  // r is not added, so 4 stays 4. Where r is 0, an s of 4 is lowered to 3 while 3 is kept. A
  // highest-level try after a lower one yields -1 instead of a shift.
  const Case cases[] = {
      {true, false, 4, 3, -1}, {true, true, 4, 3, 7}, {true, true, 4, 0, 3}, {true, true, 3, 0, 3},
      {false, false, 4, 2, 4}, {false, true, 4, 0, 3}, {false, false, 0, 0, 0}, {true, true, 5, 27, 32},
  };
  for (const Case& c : cases)
    EXPECT_EQ(firstTryBonusShift(c.atHighest, c.previousAtHighest, c.s, c.r), c.shift)
        << c.atHighest << c.previousAtHighest << int(c.s) << int(c.r);
}

// The bonus is four times the frequency shifted right, so 100 gives 400 at no shift and 25 at 4.
// C++ leaves a 32-bit shift by 32 or more undefined, so the count has to be reduced first; the sum
// 5 + 27 above reaches 32. 1536 * 4 = 6144 is cut to 6143.
TEST(ModelRepeatBonus, ShiftCountIsTakenModulo32AndCapped) {
  EXPECT_EQ(repeatBonus(100, 32), 400u);  // 32 shifts by 0
  EXPECT_EQ(repeatBonus(100, 33), 200u);
  EXPECT_EQ(repeatBonus(1535, 32), 6140u);
  EXPECT_EQ(repeatBonus(1536, 32), 6143u);
  EXPECT_EQ(repeatBonus(100, 4), 25u);
}

// ---- repeatShift ----

TEST(ModelRepeatShift, FromTheCounters) {
  struct Case {
    int32_t misses, hits;
    uint8_t shift;
    int32_t missesAfter, hitsAfter;
  };
  // The index is (100 * misses + 100) / (misses + hits + 2), and more than 50 observations are
  // needed before it replaces the default of 4. In the last row -200 / 399 truncates to index 0,
  // and halving -3 by a shift rounds down to -2, where a division would give -1.
  const Case cases[] = {
      {25, 25, 4, 25, 25},      // 50 observations are too few
      {0, 0, 4, 0, 0},
      {51, 0, 5, 51, 0},        // index 5200/53 = 98
      {0, 51, 0, 0, 51},        // index 100/53 = 1
      {20, 40, 1, 20, 40},      // index 2100/62 = 33
      {300, 65, 5, 300, 65},    // 365: not yet halved
      {300, 66, 5, 150, 33},    // 366: halved after the lookup
      {-3, 400, 0, -2, 200},    // arithmetic shift
  };
  for (const Case& c : cases) {
    // 99 is a shift that adapt() never yields in these rows, so the check fails if the default of
    // 4 is left unwritten when there are too few observations.
    RepeatStats stats{c.misses, c.hits, 99};
    stats.adapt();
    EXPECT_EQ(stats.shift, c.shift) << c.misses << "/" << c.hits;
    EXPECT_EQ(stats.misses, c.missesAfter);
    EXPECT_EQ(stats.hits, c.hitsAfter);
  }
}

TEST(ModelRepeatShift, TableSteps) {
  // The pairs hold both ends of each step: 27 is the last index giving 0 and 28 the first giving
  // 1, and so on up to 100.
  const std::pair<int, int> steps[] = {{0, 0},  {27, 0}, {28, 1}, {36, 1}, {37, 2}, {44, 2},
                                       {45, 3}, {51, 3}, {52, 4}, {59, 4}, {60, 5}, {100, 5}};
  for (auto [index, value] : steps) EXPECT_EQ(kRepeatShiftTable[index], value) << index;
}

// ---- escape estimation ----

class EscapeEstimatorTest : public ::testing::Test {
 protected:
  // Bytes of 64 and above as the last two: the slot is the level itself.
  void SetUp() override {
    // Other tests here show that smaller recent bytes move the cell to another slot. These two
    // keep cell(5, ...) the right place to look for level 5.
    history.push('B');
    history.push('A');
  }
  ByteHistory history;
  TextFlags text;
};

TEST(ModelEscapeClasses, TotalClassAndCountGroup) {
  const std::pair<int, int> classes[] = {{0, 0},    {7, 0},    {8, 1},     {55, 6},   {56, 7},
                                         {87, 8},   {88, 9},   {183, 11},  {184, 12}, {743, 18},
                                         {744, 19}, {8343, 37}, {8743, 38}, {8744, 38}, {65535, 38}};
  for (auto [total, cls] : classes)
    EXPECT_EQ(EscapeEstimator::totalClass(static_cast<uint16_t>(total)), cls) << total;
  // A symbol count fits in a byte, so the table is checked up to 255. Counts 0 and 1 share a
  // group, and from 3 on the groups widen, with everything from 15 up in the last.
  const std::pair<int, int> groups[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2},  {4, 3},  {5, 3},
                                        {6, 4}, {8, 4}, {9, 5}, {14, 5}, {15, 6}, {255, 6}};
  for (auto [n, group] : groups) EXPECT_EQ(EscapeEstimator::kCountGroup[n], group) << n;
}

TEST_F(EscapeEstimatorTest, FreshCellOnAFirstTry) {
  EscapeEstimator est(text, history);
  EXPECT_EQ(est.estimateFirstTry(5, 3, 4, 5, 1), 24u);
  est.firstTryHit();
  const EscapeCell c = est.cell(5, 2, 0);
  EXPECT_EQ(c.escapes, 0);
  EXPECT_EQ(c.hits, 5);
  EXPECT_EQ(est.firstTryRun(), 1);
}

TEST_F(EscapeEstimatorTest, PreviousByteCodedLower) {
  EscapeEstimator est(text, history);
  EXPECT_EQ(est.estimateFirstTry(5, 3, 4, 3, 0), 25u);
  EXPECT_EQ(est.estimateFirstTry(5, 3, 4, 3, 2), 28u);
  EXPECT_EQ(est.lastEscape(), 28u);
}

TEST_F(EscapeEstimatorTest, MatureCellsAndTheirClamps) {
  struct Case {
    uint16_t escapes, hits;
    uint32_t firstTry, afterEscape;
  };
  const Case cases[] = {{30, 90, 333, 333}, {30, 40, 300, 600}, {100, 60, 1200, 1530}, {0, 40, 1, 1}};
  const int cls = EscapeEstimator::totalClass(1000);
  for (const Case& c : cases) {
    EscapeEstimator est(text, history);
    EscapeEstimatorState::cell(est, 5, 4, cls) = {c.escapes, c.hits};
    EXPECT_EQ(est.estimateFirstTry(5, 7, 1000, 5, 1), c.firstTry) << c.escapes << "/" << c.hits;
    EscapeEstimatorState::setLastEscape(est, 1);
    EscapeEstimatorState::cell(est, 5, 4, cls) = {c.escapes, c.hits};
    EXPECT_EQ(est.estimateAfterEscape(5, 7, 1000), c.afterEscape) << c.escapes << "/" << c.hits;
  }
}

TEST_F(EscapeEstimatorTest, SmoothingTowardsTheLastEstimate) {
  const int cls = EscapeEstimator::totalClass(100);
  EscapeEstimator est(text, history);
  EscapeEstimatorState::cell(est, 5, 4, cls) = {20, 100};
  EscapeEstimatorState::setLastEscape(est, 100);
  EXPECT_EQ(est.estimateFirstTry(5, 7, 100, 5, 1), 23u);
  EscapeEstimatorState::cell(est, 5, 4, cls) = {20, 100};
  EscapeEstimatorState::setLastEscape(est, 100);
  EXPECT_EQ(est.estimateAfterEscape(5, 7, 100), 24u);
  EXPECT_EQ(est.lastEscape(), 100u);  // only first tries set it
}

TEST_F(EscapeEstimatorTest, BusyCellsAreHalved) {
  const int cls = EscapeEstimator::totalClass(100);
  EscapeEstimator est(text, history);
  EscapeEstimatorState::cell(est, 5, 4, cls) = {1001, 1000};
  est.estimateFirstTry(5, 7, 100, 5, 1);
  EXPECT_EQ(est.cell(5, 4, cls).escapes, 500);
  EXPECT_EQ(est.cell(5, 4, cls).hits, 500);
  EscapeEstimatorState::cell(est, 5, 4, cls) = {1001, 1000};
  est.estimateAfterEscape(5, 7, 100);
  EXPECT_EQ(est.cell(5, 4, cls).escapes, 500);
  EXPECT_EQ(est.cell(5, 4, cls).hits, 501);
}

TEST_F(EscapeEstimatorTest, YoungCellBorrowsFromItsLowerNeighbour) {
  EscapeEstimator est(text, history);
  EscapeEstimatorState::cell(est, 5, 2, 3) = {10, 20};
  EXPECT_EQ(est.estimateAfterEscape(5, 3, 35), 24u);  // (group 2 + 1) * 8
  EXPECT_EQ(est.cell(5, 2, 4).hits, 11);
  EXPECT_EQ(est.cell(5, 2, 4).escapes, 5);
}

TEST_F(EscapeEstimatorTest, SlotFollowsTheLastBytesAndTheFirstTryRun) {
  EscapeEstimator est(text, history);
  EscapeEstimatorState::setFirstTryRun(est, 17);
  est.estimateFirstTry(3, 1, 0, 3, 1);
  est.firstTryHit();
  EXPECT_EQ(est.cell(3 + 7, 0, 0).hits, 5);
  ByteHistory low;  // start bytes 1, 2, ...: both below 64
  EscapeEstimator lowEst(text, low);
  lowEst.estimateAfterEscape(3, 1, 0);
  lowEst.afterEscapeEscape();
  EXPECT_EQ(lowEst.cell(3 + 15 + 31, 0, 0).escapes, 1);
}

// The extended model's contexts of one symbol: what the repeat prediction said picks a cell of
// its own, which starts from the escape cells' estimate and learns from its outcomes alone; the
// format's estimator has none.
TEST_F(EscapeEstimatorTest, DeterministicCellsFollowTheRepeatPrediction) {
  constexpr int kSlot = EscapeEstimator::kExtendedBase + 3;
  EscapeEstimator est(text, history, true);
  EXPECT_EQ(est.estimateFirstTry(kSlot, 1, 100, kSlot, 0, MatchHint::kSameNotCoded), 8u);
  est.firstTryHit();
  for (int i = 0; i < 10; ++i) {
    est.estimateFirstTry(kSlot, 1, 100, kSlot, 0, MatchHint::kSameFailed);
    est.firstTryEscape();
  }
  // Failed predictions make an escape cheap; the other cell has learnt one hit.
  EXPECT_GT(est.estimateFirstTry(kSlot, 1, 100, kSlot, 0, MatchHint::kSameFailed), 300u);
  EXPECT_LE(est.estimateFirstTry(kSlot, 1, 100, kSlot, 0, MatchHint::kSameNotCoded), 4u);
  // Without a prediction, the escape cells (which learnt the escapes too), through a secondary
  // estimate that has learnt nothing yet.
  const uint32_t plain = est.estimateFirstTry(kSlot, 1, 100, kSlot, 0);
  EXPECT_NEAR(plain, 300.0, 15.0);

  EscapeEstimator format(text, history);
  EXPECT_EQ(format.estimateFirstTry(5, 1, 100, 5, 0, MatchHint::kSameFailed), 8u);
}

// A context of one symbol with a large total whose repeat prediction always fails: the
// deterministic cell learns that its symbol never comes, yet the escape stays small enough for
// the coder's total (at most 2^15 with the context's total and the largest repeat bonus); so does
// the secondary estimate after a run of escapes.
TEST_F(EscapeEstimatorTest, ExtendedEstimatesKeepTheCoderTotalInRange) {
  constexpr int kSlot = EscapeEstimator::kExtendedBase + 5;
  constexpr uint16_t kTotal = 8448;
  EscapeEstimator est(text, history, true);
  for (int i = 0; i < 300; ++i) {
    est.estimateFirstTry(kSlot, 1, kTotal, kSlot, 0, MatchHint::kSameFailed);
    est.firstTryEscape();
    est.estimateFirstTry(kSlot, 2, kTotal, kSlot, 0);
    est.firstTryEscape();
    est.estimateAfterEscape(kSlot, 2, kTotal);
    est.afterEscapeEscape();
  }
  for (uint32_t e : {est.estimateFirstTry(kSlot, 1, kTotal, kSlot, 0, MatchHint::kSameFailed),
                     est.estimateFirstTry(kSlot, 2, kTotal, kSlot, 0),
                     est.estimateAfterEscape(kSlot, 2, kTotal)}) {
    EXPECT_GT(e, kTotal / 2u);
    EXPECT_LE(kTotal + kMaxRepeatBonus + e, 1u << 15);
  }
}

// The extended model's secondary estimate starts close to what the cells say and then follows
// the outcomes: escapes raise it above the cells' estimate, hits keep it at most there; the
// format's estimator has none (its estimates are the cells').
TEST_F(EscapeEstimatorTest, SecondaryEstimateStartsAtTheCellsAndLearns) {
  constexpr int kSlot = EscapeEstimator::kExtendedBase + 2;
  struct Case {
    uint8_t symbols;
    uint16_t total;
  };
  for (const Case c : {Case{1, 100}, Case{3, 500}, Case{10, 2000}}) {
    EscapeEstimator ext(text, history, true);
    EscapeEstimator format(text, history);
    // Within an eighth: between the scale's points the start is a straight line.
    const double cells = format.estimateFirstTry(5, c.symbols, c.total, 5, 0);
    EXPECT_NEAR(ext.estimateFirstTry(kSlot, c.symbols, c.total, kSlot, 0), cells, cells / 8 + 1);
    const double after = format.estimateAfterEscape(5, c.symbols, c.total);
    EXPECT_NEAR(ext.estimateAfterEscape(kSlot, c.symbols, c.total), after, after / 8 + 1);
  }
  const auto train = [this](bool escapes, uint32_t& ext, uint32_t& format) {
    EscapeEstimator x(text, history, true);
    EscapeEstimator f(text, history);
    for (int i = 0; i < 200; ++i) {
      x.estimateFirstTry(kSlot, 4, 400, kSlot, 0);
      f.estimateFirstTry(5, 4, 400, 5, 0);
      if (escapes) {
        x.firstTryEscape();
        f.firstTryEscape();
      } else {
        x.firstTryHit();
        f.firstTryHit();
      }
    }
    ext = x.estimateFirstTry(kSlot, 4, 400, kSlot, 0);
    format = f.estimateFirstTry(5, 4, 400, 5, 0);
  };
  uint32_t ext, format;
  train(true, ext, format);
  EXPECT_GT(ext, format + format / 4);
  train(false, ext, format);
  EXPECT_LE(ext, format);
}

TEST(ModelEscapeText, AdjustmentsWithSpacedPunctuation) {
  TextFlags text;
  text.spacedPunctuation = true;
  struct Case {
    std::vector<uint8_t> recent;  // oldest first
    bool crlf, capSpace;
    uint32_t e;
  };
  const Case cases[] = {
      {{'a', 'b'}, false, false, 8},   {{'a', ' '}, false, false, 26},
      {{' ', '\n'}, false, false, 1},  {{'x', '\n'}, false, false, 8},
      {{' ', '\r', '\n'}, true, false, 1}, {{'x', '\r'}, true, false, 1},
      {{'x', kCapitalMark}, false, true, 1}, {{'x', kCapitalMark}, false, false, 8},
  };
  for (const Case& c : cases) {
    ByteHistory history;
    for (uint8_t b : c.recent) history.push(b);
    text.crlfLines = c.crlf;
    text.spaceAfterCapMark = c.capSpace;
    EscapeEstimator est(text, history);
    EXPECT_EQ(est.estimateFirstTry(5, 1, 8, 5, 1), c.e) << int(c.recent.back());
    EXPECT_EQ(est.lastEscape(), 8u);
  }
}

// ---- fallback tables ----

TEST(ModelOrder0, PromotionKeepsTheTableSorted) {
  Order0Model t;
  t.update(t.rankOf(0x41), 0, 0);
  EXPECT_EQ(t.rankOf(0x41), 1);
  EXPECT_EQ(t.symbolAt(66), 0x00);
  EXPECT_EQ(t.countAt(1), 3);
  EXPECT_EQ(t.cumAbove(1), 29u);
  // A byte sharing its count with the positions above it moves to the first of them.
  t.update(t.rankOf(0x80), 0, 0);
  EXPECT_EQ(t.rankOf(0x80), 2);
  EXPECT_EQ(t.rankOf(0x01), 0x80 + 1);
}

TEST(ModelOrder0, LimitAdaptation) {
  const std::pair<int32_t, uint32_t> cases[] = {{300, 6143}, {400, 1407}, {50, 32767}};
  for (auto [highestHits, limit] : cases) {
    Order0Model t;
    t.update(1, 1023, highestHits);
    EXPECT_EQ(t.limit(), limit) << highestHits;
  }
  Order0Model t;
  t.update(1, 1022, 0);
  EXPECT_EQ(t.limit(), 1151u);
}

TEST(ModelOrder0, RescaleAtTheLimit) {
  Order0Model t;
  for (int i = 0; i < 561; ++i) t.update(t.rankOf('e'), 0, 0);
  EXPECT_EQ(t.cumAbove(1), 1149u);
  t.update(t.rankOf('e'), 0, 0);  // one below the limit: no rescale
  EXPECT_EQ(t.cumAbove(1), 1151u);
  t.update(t.rankOf('e'), 0, 0);  // at the limit: rescale first
  EXPECT_EQ(t.freqAt(t.kEscape), 26u);
  EXPECT_EQ(t.freqAt(1), (1124u + 1) / 2 + 2);
  EXPECT_EQ(t.cumAbove(1), 26u + 562 + 2);
  EXPECT_EQ(t.countAt(0), 1);
}

TEST(ModelOrder0, ExcludedBytesAreDiscounted) {
  Order0Model t;
  for (int i = 0; i < 3; ++i) t.update(t.rankOf('x'), 0, 0);
  t.update(t.rankOf('y'), 0, 0);
  ASSERT_EQ(t.rankOf('x'), 1);
  ASSERT_EQ(t.rankOf('y'), 2);
  std::array<uint32_t, 256> stamps;
  stamps.fill(Model::kNoStamp);
  stamps['x'] = 7;

  RecordingCoder enc;
  EXPECT_EQ(t.code(enc, t.rankOf('y'), stamps.data(), 7), 2);
  EXPECT_EQ(t.code(enc, t.rankOf('z'), stamps.data(), 7), Order0Model::kEscape);
  EXPECT_EQ(t.code(enc, t.rankOf('x'), stamps.data(), 8), 1);  // another byte: not excluded
  EXPECT_EQ(enc.triples, (std::vector<Triple>{{27, 2, 29}, {0, 27, 29}, {29, 6, 35}}));

  const std::pair<uint32_t, int> decodes[] = {{28, 2}, {27, 2}, {26, Order0Model::kEscape}, {0, Order0Model::kEscape}};
  for (auto [target, position] : decodes) {
    TargetDecoder dec;
    dec.target = target;
    EXPECT_EQ(t.code(dec, 0, stamps.data(), 7), position) << target;
    EXPECT_EQ(dec.triples[0].total, 29u);
  }
}

// On a table shaped by skewed updates and rescales, with random exclusions: every position the
// encoder codes is found again by the decoder from either end of its interval, with the same
// triple, and the per-byte frequencies agree with the table.
TEST(ModelOrder0, DecoderFindsWhatTheEncoderCoded) {
  Order0Model t;
  uint32_t state = 99;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int i = 0; i < 20000; ++i) {
    const uint32_t r = next();
    t.update(t.rankOf((r % 7 == 0 ? r : r % 23) & 0xFF), i, 0);  // crosses the limit many times
  }
  for (int b = 0; b < 256; ++b) ASSERT_EQ(t.freqOf(b), t.freqAt(t.rankOf(b))) << b;

  std::array<uint32_t, 256> stamps;
  for (int round = 0; round < 20; ++round) {
    for (uint32_t& s : stamps) s = next() % 3 == 0 ? 5u : 6u;  // a third excluded
    for (int p = 1; p <= Order0Model::kEscape; ++p) {
      if (p != Order0Model::kEscape && (t.freqAt(p) == 0 || stamps[t.symbolAt(p)] == 5)) continue;
      RecordingCoder enc;
      ASSERT_EQ(t.code(enc, p, stamps.data(), 5), p);
      const Triple coded = enc.triples[0];
      for (uint32_t target : {coded.cum, coded.cum + coded.freq - 1}) {
        TargetDecoder dec;
        dec.target = target;
        ASSERT_EQ(t.code(dec, 0, stamps.data(), 5), p) << "round " << round << " target " << target;
        EXPECT_EQ(dec.triples[0], coded);
      }
    }
  }
}

TEST(ModelOrderMinus1, EveryValueOnce) {
  OrderMinus1Model t;
  RecordingCoder enc;
  // The interval of a value starts at the number of unused values above it: 256 - 65 - 1 = 190 for
  // 0x41, and 253 for 0x00 once two larger ones are gone. Coding a value uses it up, so the total
  // falls by one each time.
  t.code(enc, 0x41);
  t.code(enc, 0x42);
  t.code(enc, 0x00);
  EXPECT_EQ(enc.triples, (std::vector<Triple>{{190, 1, 256}, {189, 1, 255}, {253, 1, 254}}));
  TargetDecoder dec;
  dec.target = 189;  // the interval of 0x40 now ends where the used-up 0x41 began
  EXPECT_EQ(t.code(dec, 0), 0x40);
  EXPECT_EQ(dec.triples[0], (Triple{189, 1, 253}));
}

// ---- a fresh model, as the coder sees it ----

class FreshModel : public ::testing::Test {
 protected:
  // Members are constructed in the order of declaration, and the model takes the config and the
  // history, so it has to stay below both.
  ModelConfig config{selectModelParams(5, 2), 5, 0, {}};
  ByteHistory history;
  Model model{config, history};
  RecordingCoder coder;
  uint32_t byteCount = 0;

  void code(uint8_t ch) {
    ++byteCount;
    if (byteCount == 1)
      model.codeFirstByte(coder, ch, byteCount);
    else
      model.codeByte(coder, ch, byteCount);
    // The byte joins the history only after it is coded, because the model looks up its contexts
    // from the bytes before it.
    history.push(ch);
  }
};

TEST_F(FreshModel, FirstByteAtOrderMinus1) {
  code(0x41);
  EXPECT_EQ(coder.triples, (std::vector<Triple>{{190, 1, 256}}));
  EXPECT_EQ(model.orderMinus1().remaining(0), 255u);
  EXPECT_EQ(model.order0().rankOf(0x41), 1);
  EXPECT_EQ(model.order0().countAt(1), 3);
  EXPECT_EQ(model.order0().cumAbove(1), 29u);
  EXPECT_EQ(model.levelHits(-1), 1);
  EXPECT_EQ(model.lookupContext(1), nullptr);  // the first byte creates no context
}

TEST_F(FreshModel, ContextsLearnFromTheFallbackTables) {
  code(0x00);
  code(0x00);  // creates a context on every level, codes at order 0
  const ContextRecord* c1 = model.lookupContext(1);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(+c1->first.freq, 19);
  EXPECT_EQ(+c1->total, 19);
  EXPECT_EQ(c1->usage, 1);
  // Only now are the last two bytes both 0 for the first time, so the longer contexts are new
  // while level 1 is found. Here the symbol lies at the bottom and the escape above it, 19 + 12 =
  // 31. c1 is read again without a new lookup, so the record must not move.
  code(0x00);  // found at level 1 after creating levels 5, 3 and 2: escape 8 + 4
  EXPECT_EQ(coder.triples, (std::vector<Triple>{{255, 1, 256}, {27, 2, 29}, {0, 19, 31}}));
  EXPECT_EQ(model.levelHits(0), 1);
  EXPECT_EQ(model.levelHits(1), 1);
  EXPECT_EQ(+c1->first.freq, 27);
  EXPECT_EQ(c1->usage, 17);
}

TEST_F(FreshModel, UnseenByteEscapesEverywhereThenComesFromOrderMinus1) {
  code('a');
  code('b');  // order 0 escape (nothing excluded), then order -1
  EXPECT_EQ(coder.triples[1], (Triple{0, 27, 29}));
  // 'a' is used up but smaller than 'b', so it lowers the total to 255 and leaves the start at
  // 157.
  EXPECT_EQ(coder.triples[2], (Triple{256 - 'b' - 1, 1, 255}));
  EXPECT_EQ(model.levelHits(-1), 2);
}

TEST_F(FreshModel, AllValuesSeenRemovesTheOrder0Escape) {
  for (int b = 0; b < 256; ++b) code(static_cast<uint8_t>(b));
  EXPECT_EQ(model.orderMinus1().remaining(0), 0u);
  EXPECT_EQ(model.order0().freqAt(Order0Model::kEscape), 0u);
  EXPECT_EQ(model.levelHits(-1), 256);
}

}  // namespace
}  // namespace tavik

namespace tavik {
namespace {

// Level-7 contexts are matched on seven bytes; the pseudo orders only let the eighth (or ninth)
// byte choose the bucket.
TEST(ModelPseudoOrder, EighthByteSplitsLevel7Contexts) {
  const std::tuple<int, int, bool> cases[] = {
      // (pseudo order, which byte back is changed, still found)
      {0, 7, true}, {1, 7, false}, {1, 8, true}, {2, 8, false}, {2, 7, true}};
  for (const auto& [pseudo, changed, found] : cases) {
    ModelConfig config{selectModelParams(7, 0), 7, pseudo, {}};
    ByteHistory history;
    Model model(config, history);
    RecordingCoder coder;
    const uint8_t text[] = "#PQabcdefgX";  // coding X creates the context of "gfedcba" + "QP#"
    uint32_t count = 0;
    for (uint8_t ch : std::span(text, sizeof text - 1)) {
      ++count;
      if (count == 1)
        model.codeFirstByte(coder, ch, count);
      else
        model.codeByte(coder, ch, count);
      history.push(ch);
    }
    // Rebuild the history of X with one byte changed.
    uint8_t before[] = "#PQabcdefg";
    // Bytes are counted back from 0 at 'g', so 7 changes 'Q', the eighth byte, and 8 changes 'P',
    // the ninth. The seven matched bytes 'a' to 'g' stay the same in every case.
    before[9 - changed] = '!';
    // These bytes are pushed without being coded, so no context is created and the lookup can only
    // find the one made for X. With pseudo order 2 only the ninth byte picks the bucket, so a
    // changed eighth byte still finds it.
    for (uint8_t ch : std::span(before, sizeof before - 1)) history.push(ch);
    EXPECT_EQ(model.lookupContext(7) != nullptr, found) << "pseudo " << pseudo << " byte " << changed;
  }
}

}  // namespace
}  // namespace tavik
