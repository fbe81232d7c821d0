// The coded structure of byte runs, delta runs and interleaved coding as
// round trips through compress() and decompress() on small generated inputs. Every expectation
// here is worked out by hand from the coding rules; the comments give the reasoning.

#include <gtest/gtest.h>

#include "pipeline_support.h"

namespace tavik {
namespace {

using namespace tavik::testing;

Bytes repeated(size_t n, uint8_t b) { return Bytes(n, b); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Byte runs ----------------------------------------------------------------------------

// With threshold 3 the fourth equal byte is the first run byte, with threshold 4 the fifth: the
// bytes before it are coded by the model and pushed; the run stage needs h[0] = h[1] = h[2]
// (and = h[3] with threshold 4).
TEST(ByteRuns, TheThresholdDecidesTheFirstRunByte) {
  struct Case {
    const char* switches;
    size_t equal;
    std::vector<int> runsAtEnd;     // the equal bytes end the input
    std::vector<int> runsBeforeB;   // a different byte follows them
  };
  const Case cases[] = {
      {"-RL3", 4, {1}, {1}},
      {"-RL3", 5, {2}, {2}},
      // Four equal bytes only qualify the history; the byte after them is tested and a length
      // of 0 is coded when it differs.
      {"-RL4", 4, {}, {0}},
      {"-RL4", 5, {1}, {1}},
      {"", 5, {1}, {1}},  // threshold 4 by default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.switches) + " equal bytes " + std::to_string(c.equal));
    EXPECT_EQ(roundTrip(repeated(c.equal, 'A'), c.switches).encoder, stats(c.runsAtEnd));
    EXPECT_EQ(roundTrip(repeated(c.equal, 'A') + Bytes{'B'}, c.switches).encoder,
              stats(c.runsBeforeB));
  }
}

// 500 equal bytes after the qualifying history: 190, 190, 120; whether the input ends there or
// a different byte follows (which goes on to the later stages).
TEST(ByteRuns, LongRunsAreCodedInChunksOf190) {
  for (int threshold : {3, 4}) {
    const std::string sw = "-RL" + std::to_string(threshold);
    SCOPED_TRACE(sw);
    const size_t t = static_cast<size_t>(threshold);
    EXPECT_EQ(roundTrip(repeated(t + 500, 'A') + Bytes{'B', 'C'}, sw).encoder,
              stats({190, 190, 120}));
    EXPECT_EQ(roundTrip(repeated(t + 500, 'A'), sw).encoder, stats({190, 190, 120}));
    // A run that ends exactly with the input after a full chunk: nothing more is coded.
    EXPECT_EQ(roundTrip(repeated(t + 190, 'A'), sw).encoder, stats({190}));
    EXPECT_EQ(roundTrip(repeated(t + 380, 'A'), sw).encoder, stats({190, 190}));
    // After a full chunk the next length is always coded, 0 when the run ends there.
    EXPECT_EQ(roundTrip(repeated(t + 190, 'A') + Bytes{'B'}, sw).encoder, stats({190, 0}));
    EXPECT_EQ(roundTrip(repeated(t + 191, 'A') + Bytes{'B'}, sw).encoder, stats({190, 1}));
  }
}

// Run bytes are not pushed: after a run the history still shows the qualifying bytes, so the
// byte after the run is tested for a delta run of d = 0 (five equal bytes are not pushed with
// run coding on, so no such test passes) and a new run needs a fresh qualifying history.
TEST(ByteRuns, RunBytesAreNotPushed) {
  // A A A A | run 3 | B | A: h = B A A A A, no run; A: h = A B A A A, no run.
  EXPECT_EQ(roundTrip(repeated(7, 'A') + Bytes{'B', 'A', 'A', 'C'}, "").encoder, stats({3}));
  // With run coding off the fifth equal byte is pushed and the sixth starts a delta run with
  // d = 0 (d = 0 is allowed).
  EXPECT_EQ(roundTrip(repeated(10, 'A'), "-RLD").encoder, stats({}, {5}));
  EXPECT_EQ(roundTrip(repeated(5, 'A') + Bytes{'B'}, "-RLD").encoder, stats({}, {0}));
  // Neither kind of run without run coding and interleaved coding.
  EXPECT_EQ(roundTrip(repeated(10, 'A'), "-RLD -ICD").encoder, stats());
}

// ---- Delta runs ---------------------------------------------------------------------------

// After five bytes of a progression are in the history, the rest of it is one delta run.
TEST(DeltaRuns, ProgressionsAfterFiveBytes) {
  // 200, 199, 198, ...: d = 1.
  EXPECT_EQ(roundTrip(progression(100, 200, 1), "").encoder, stats({}, {95}));
  // 10, 11, 12, ...: d = 255.
  EXPECT_EQ(roundTrip(progression(100, 10, 255), "").encoder, stats({}, {95}));
  EXPECT_EQ(roundTrip(progression(100, 10, 3), "-RL3 -ICF").encoder, stats({}, {95}));
  // A different byte after the progression ends the run; the next byte is not a run byte.
  EXPECT_EQ(roundTrip(progression(20, 200, 1) + Bytes{'x', 'y'}, "").encoder, stats({}, {15}));
  // Delta runs belong to interleaved coding: none without it.
  EXPECT_EQ(roundTrip(progression(100, 200, 1), "-ICD").encoder, stats());
}

// The history's start values 0x02, 0x01 (h[4], h[3] before real data) take part in the test:
// 00 FF FE continues 02 01, so the fourth byte already starts a delta run of d = 1.
TEST(DeltaRuns, TheStartHistoryTakesPart) {
  EXPECT_EQ(roundTrip(progression(50, 0x00, 1), "").encoder, stats({}, {47}));
  // 01 00 FF … does not continue 02 01: the run starts after five real bytes.
  EXPECT_EQ(roundTrip(progression(50, 0x01, 1), "").encoder, stats({}, {45}));
}

// A delta run stops at 253 and is not continued. The next byte goes to the model even though
// it continues the progression, and it is pushed after five bytes that were pushed before the
// run: h = T259 T5 T4 T3 T2 is no progression, and only at T264 do the last five pushed bytes
// (T259 … T263) form one again, so T264 … T270 are a run of 7.
TEST(DeltaRuns, StopAt253AndAreNotContinued) {
  EXPECT_EQ(roundTrip(progression(259, 200, 1), "").encoder, stats({}, {253}));
  EXPECT_EQ(roundTrip(progression(270, 200, 1), "").encoder, stats({}, {253, 7}));
}

// ---- Interleaved coding -------------------------------------------------------------

// Bytes at the positions (1-based) where `fixed` has a value take it; the others are plain.
Bytes records(size_t n, size_t period, const std::vector<int>& fixed, uint32_t seed) {
  Rng rng(seed);
  Bytes s;
  for (size_t i = 1; i <= n; ++i) {
    const int f = fixed[i % period];
    if (f >= 0) {
      s.push_back(static_cast<uint8_t>(f));
      continue;
    }
    s.push_back(0);
    do s.back() = rng.byte();
    while (s.back() == 0xE8 || !isPlain(s, static_cast<long>(s.size()) - 1) ||
           std::find(fixed.begin(), fixed.end(), s.back()) != fixed.end());
  }
  return s;
}

// No five bytes of s form a progression, so no delta run can start (runs of equal bytes are
// progressions too).
bool hasNoProgression(const Bytes& s) {
  for (long i = 0; i < static_cast<long>(s.size()); ++i) {
    const uint8_t d = static_cast<uint8_t>(byteAt(s, i - 1) - byteAt(s, i));
    bool ap = true;
    for (long k = 1; k < 4; ++k)
      ap = ap && static_cast<uint8_t>(byteAt(s, i - k - 1) - byteAt(s, i - k)) == d;
    if (ap) return false;
  }
  return true;
}

// 16-bit words with a constant high byte: the even positions repeat the byte two back. The
// repeats at bytes 4, 6, 8, 10 and 12 confirm the chain (matchCount reaches 4 at byte 10's
// registration, the prediction is armed at byte 12's), and byte 14 is the first one coded as a
// flag. A hit re-arms the chain, so every later even byte is a hit.
TEST(Interleaved, PeriodTwoIsPredictedAfterFiveRepeats) {
  for (size_t n : {13u, 14u, 15u, 64u, 101u}) {
    const Bytes input = records(n, 2, {0x00, -1}, 7);
    ASSERT_TRUE(hasNoProgression(input));
    const int hits = n >= 14 ? static_cast<int>(n / 2) - 6 : 0;
    EXPECT_EQ(roundTrip(input, "").encoder, stats({}, {}, hits)) << n;
  }
}

// 4-byte records whose last byte is constant: repeats at bytes 8, 12, 16, 20 and 24 (byte 4
// meets the start value 0x01 four back), so byte 28 is the first flag, and since a hit of kind
// 1 re-arms its own phase every later record's last byte is a hit.
TEST(Interleaved, PeriodFourIsPredictedAfterFiveRepeats) {
  for (size_t n : {27u, 28u, 64u, 99u}) {
    const Bytes input = records(n, 4, {0x7F, -1, -1, -1}, 11);
    ASSERT_TRUE(hasNoProgression(input));
    const int hits = n >= 28 ? static_cast<int>(n / 4) - 6 : 0;
    EXPECT_EQ(roundTrip(input, "").encoder, stats({}, {}, hits)) << n;
  }
}

// Records with two constant bytes, Y at positions 2 mod 4 and X at 0 mod 4. Y is predicted from
// byte 26 on, X from byte 28 on. A wrong byte at Y's position 42 is a miss that disarms only
// Y's phase: X stays armed. Y's chain starts again: 46 meets the wrong byte, the repeats at 50,
// 54, 58, 62 and 66 confirm it, and 70 is Y's next flag.
TEST(Interleaved, AWrongPredictionDisarmsOnlyItsPhase) {
  const size_t n = 96;
  Bytes input = records(n, 4, {0x40, -1, 0x20, -1}, 5);
  input[42 - 1] = 0x33;
  ASSERT_TRUE(isPlain(input, 41));
  ASSERT_TRUE(isPlain(input, 42));
  ASSERT_TRUE(hasNoProgression(input));
  const int yHits = 4 /* 26 … 38 */ + 7 /* 70 … 94 */;
  const int xHits = 18; /* 28 … 96 */
  EXPECT_EQ(roundTrip(input, "").encoder, stats({}, {}, yHits + xHits, 1));
  EXPECT_EQ(roundTrip(input, "-ICF -RL3").encoder, stats({}, {}, yHits + xHits, 1));
  EXPECT_EQ(roundTrip(input, "-ICD").encoder, stats());
}

// With no prediction at all, 0 misses ≥ 0 hits switches smart interleaved coding off at byte
// count 16384, and the progression after it is coded by the model, not as delta runs. Forced
// interleaved coding never goes off: the progression T1 … T300 gives runs T6 … T258 and, after
// five more pushed bytes, T264 … T300.
TEST(Interleaved, SmartModeGoesOffAt16384WithoutPredictions) {
  Rng rng(3);
  Bytes input;
  appendPlainThen(input, 17000, progression(300, 90, 1), rng);
  EXPECT_EQ(roundTrip(input, "").encoder, stats({}, {}, 0, 0, 16384));
  EXPECT_EQ(roundTrip(input, "-ICF").encoder, stats({}, {253, 37}));
  // Before 16384 nothing goes off.
  Bytes shorter;
  Rng rng2(3);
  appendPlainThen(shorter, 16000, progression(300, 90, 1), rng2);
  EXPECT_EQ(roundTrip(shorter, "").encoder, stats({}, {253, 37}));
}

// Byte runs of more than half of the bytes switch smart interleaved coding off at a multiple of
// 8192 that the every-64-bytes step sees. Four qualifying bytes, then a run of `run` bytes, then
// plain bytes to 8300, then a progression of 20.
Bytes runThenPlain(size_t run, size_t plainTo) {
  Rng rng(9);
  Bytes s = repeated(4 + run, 'A');
  appendPlainThen(s, plainTo - s.size(), progression(20, 150, 1), rng);
  return s;
}

std::vector<int> chunks(int run) {
  std::vector<int> lengths(static_cast<size_t>(run / 190), 190);
  lengths.push_back(run % 190);
  return lengths;
}

TEST(Interleaved, SmartModeGoesOffWhenByteRunsPassHalfAt8192) {
  // 4097 run bytes > 8192 / 2: off at 8192, no delta run afterwards.
  EXPECT_EQ(roundTrip(runThenPlain(4097, 8300), "").encoder, stats(chunks(4097), {}, 0, 0, 8192));
  // 4096 is not more than half: still on, the progression's last 15 bytes are a delta run.
  EXPECT_EQ(roundTrip(runThenPlain(4096, 8300), "").encoder, stats(chunks(4096), {15}));
  // Forced interleaved coding stays on.
  EXPECT_EQ(roundTrip(runThenPlain(4097, 8300), "-ICF").encoder, stats(chunks(4097), {15}));
  // A run across byte count 8192 is not examined there; the next check would be at 16384.
  EXPECT_EQ(roundTrip(runThenPlain(8300, 8600), "").encoder, stats(chunks(8300), {15}));
}

// The same check at 16384 with a run that covers 8192: the first check that sees the counters
// is the one at 16384, where both rules hold.
TEST(Interleaved, ARunAcross8192DefersTheCheckTo16384) {
  EXPECT_EQ(roundTrip(runThenPlain(8300, 16500), "").encoder,
            stats(chunks(8300), {}, 0, 0, 16384));
  EXPECT_EQ(roundTrip(runThenPlain(8300, 16500), "-ICF").encoder, stats(chunks(8300), {15}));
}

}  // namespace
}  // namespace tavik
