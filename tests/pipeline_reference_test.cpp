// The drivers' record of the coded structure against the second reading of the stage
// decisions (Reference in pipeline_support.h), on generated inputs that mix runs,
// progressions, records, calls and their collisions, under all switch combinations.

#include <gtest/gtest.h>

#include "pipeline_support.h"

namespace tavik {
namespace {

using namespace tavik::testing;

// ---- Generated inputs --------------------------------------------------------------------

void appendRecords(Bytes& s, size_t n, size_t period, Rng& rng) {
  std::vector<int> fixed(period, -1);
  for (size_t k = 0; k < period; ++k)
    if (rng.below(2) == 0 || k == period - 1) fixed[k] = rng.byte();
  const uint32_t errorRate = 20 + rng.below(200);
  for (size_t i = 0; i < n; ++i) {
    const int f = fixed[i % period];
    s.push_back(f >= 0 && rng.below(errorRate) != 0 ? static_cast<uint8_t>(f) : rng.byte());
  }
}

void appendCall(Bytes& s, Rng& rng, size_t expectedLength) {
  s.push_back(0xE8);
  int32_t x;
  switch (rng.below(5)) {
    case 0: x = static_cast<int32_t>(rng.next()); break;
    case 1: x = static_cast<int32_t>(0xE8E8E8E8u); break;
    case 2: x = -static_cast<int32_t>(s.size()) - static_cast<int32_t>(rng.below(3)); break;
    default:
      x = static_cast<int32_t>(rng.below(static_cast<uint32_t>(expectedLength) + 8)) -
          static_cast<int32_t>(s.size());
      break;
  }
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
}

// Blocks E8 o0 E8 o2 E8 z: the operands end in 0xE8 and hold one in the middle, so the
// repeat chains build on operand bytes and a later 0xE8 can be a predicted byte.
void appendCallChain(Bytes& s, size_t blocks, Rng& rng) {
  const uint8_t o0 = rng.byte(), o2 = rng.byte(), z = rng.byte();
  for (size_t b = 0; b < blocks; ++b) s.insert(s.end(), {0xE8, o0, 0xE8, o2, 0xE8, z});
}

Bytes mixedInput(uint32_t seed, size_t length) {
  Rng rng(seed);
  Bytes s;
  if (rng.below(3) == 0) s.insert(s.end(), {'M', 'Z'});
  while (s.size() < length) {
    switch (rng.below(11)) {
      case 0: appendPlain(s, 1 + rng.below(300), rng); break;
      case 1: s.insert(s.end(), 1 + rng.below(rng.below(4) == 0 ? 900 : 12), s.empty() ? 0 : s.back()); break;
      case 2: s.insert(s.end(), 1 + rng.below(9), rng.byte()); break;
      case 3: {
        const uint8_t d = rng.below(3) == 0 ? static_cast<uint8_t>(rng.below(3) + 255) : rng.byte();
        const Bytes p = progression(3 + rng.below(rng.below(3) == 0 ? 600 : 20), s.empty() ? 0 : s.back(), d);
        s.insert(s.end(), p.begin(), p.end());
        break;
      }
      case 4: appendRecords(s, 20 + rng.below(2000), 2, rng); break;
      case 5: appendRecords(s, 20 + rng.below(2000), 4, rng); break;
      case 6: case 7: appendCall(s, rng, length); break;
      case 8: appendCallChain(s, 1 + rng.below(40), rng); break;
      case 9:
        for (uint32_t k = 1 + rng.below(40); k > 0; --k) s.push_back(rng.byte());
        break;
      default: s.insert(s.end(), 1 + rng.below(6), 0xE8); break;
    }
  }
  s.resize(length);
  // Sometimes end inside an operand.
  if (rng.below(3) == 0) {
    s.push_back(0xE8);
    for (uint32_t k = rng.below(4); k > 0; --k) s.push_back(rng.byte());
  }
  return s;
}

// Every switch combination on a few inputs of a few kilobytes.
TEST(StageReference, EverySwitchCombination) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const Bytes input = mixedInput(seed, 3000 + 1500 * seed);
    for (const char* rl : kRleSwitches)
      for (const char* ic : kInterleavedSwitches)
        for (const char* e8 : kE8Switches) expectReference(input, std::string(rl) + " " + ic + " " + e8);
    expectReference(input, "-DA");
  }
}

// Many mixed inputs, each under a few switch sets drawn from all combinations.
TEST(StageReference, MixedInputs) {
  Rng pick(99);
  for (uint32_t seed = 10; seed < 45; ++seed) {
    const size_t length = 1 + pick.below(pick.below(4) == 0 ? 20000 : 2500);
    const Bytes input = mixedInput(seed, length);
    for (int k = 0; k < 3; ++k)
      expectReference(input, std::string(kRleSwitches[pick.below(3)]) + " " +
                                  kInterleavedSwitches[pick.below(3)] + " " + kE8Switches[pick.below(3)]);
  }
}

// Past the checks at 8192 and 16384: inputs with many runs, and inputs with many records.
TEST(StageReference, PastTheSwitchOffChecks) {
  for (uint32_t seed = 200; seed < 206; ++seed) {
    Rng rng(seed);
    Bytes input;
    while (input.size() < 17000) {
      if (seed % 2 == 0)
        input.insert(input.end(), 10 + rng.below(400), rng.byte());
      else
        appendRecords(input, 500 + rng.below(1500), 2 + 2 * rng.below(2), rng);
      appendPlain(input, 1 + rng.below(seed % 2 == 0 ? 400 : 30), rng);
    }
    expectReference(input, "");
    expectReference(input, "-ICF");
    expectReference(input, "-RL3 -E8F");
  }
}

// After a byte run the current phase's match counters start again, and only those (
// clearPhaseCounters). Among inputs of records broken by runs, some code a different structure
// when a run clears nothing or all four phases; on those the drivers follow the rule.
TEST(StageReference, RunsClearTheCurrentPhaseOnly) {
  int dependOnClearing = 0, dependOnPhase = 0;
  for (uint32_t seed = 300; seed < 340; ++seed) {
    Rng rng(seed);
    Bytes input;
    while (input.size() < 3000) {
      appendRecords(input, 8 + rng.below(60), 2 + 2 * rng.below(2), rng);
      input.insert(input.end(), 1 + rng.below(8), input.back());
    }
    const std::string sw = seed % 2 ? "-RL3 -ICF" : "-ICF";
    Switches current;
    current.threshold = seed % 2 ? 3 : 4;
    current.forced = true;
    Switches nothing = current, all = current;
    nothing.runClears = Switches::RunClears::kNothing;
    all.runClears = Switches::RunClears::kAllPhases;
    const PipelineStats expected = Reference(input, current).run();
    const bool a = Reference(input, nothing).run() != expected;
    const bool b = Reference(input, all).run() != expected;
    if (!a && !b) continue;
    dependOnClearing += a;
    dependOnPhase += b;
    EXPECT_EQ(roundTrip(input, sw).encoder, expected) << seed;
  }
  EXPECT_GT(dependOnClearing, 0);
  EXPECT_GT(dependOnPhase, 0);
}

// The e8 stage and the interleaved predictor together. Blocks E8 o0 E8 o2 E8 z after plain
// bytes, with the transform forced: each of the first five opcodes triggers, and its operand
// o0 E8 o2 E8 (negative, so unchanged) is coded without chain tracking, so the phase stands
// still over it. The tracking registers the operand's last byte 0xE8 against the 0xE8 two
// places back at every block, one phase pair further each time; at block 5's registration
// that chain is confirmed (matchCount 4 reached at block 4), and the opcode of block 6 is
// predicted as h[1] = the operand's last 0xE8: a hit, never examined as an opcode. From then
// on every 0xE8 is a hit (75 in blocks 6 … 30) and only o0, o2 and z reach the model. After
// the last block the two armed phases each miss once on the plain bytes.
TEST(StageReference, PredictedE8DoesNotTrigger) {
  Rng rng(7);
  Bytes input;
  appendPlain(input, 10, rng);
  appendCallChain(input, 30, rng);
  appendPlain(input, 10, rng);
  const PipelineStats expected = stats({}, {}, 75, 2, 0, 5);
  EXPECT_EQ(Reference(input, Switches{.e8 = true}).run(), expected);
  EXPECT_EQ(roundTrip(input, "-E8F").encoder, expected);
}

}  // namespace
}  // namespace tavik
