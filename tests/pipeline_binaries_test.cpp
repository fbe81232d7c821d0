// Round trips of real binaries under every combination of -RLx, -ICx and -E8x, and under -DA:
// a slice of an ELF executable (this test program), a 16-bit stereo PCM WAV file and a file of
// 32-bit integers. Each run checks the exact restore, equal records on both sides, the header's
// mode flags and the record against the reference reading of the stage decisions.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "pipeline_support.h"

namespace tavik {
namespace {

using namespace tavik::testing;

void appendLe(Bytes& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes elfSlice(size_t size) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (all.size() > size) all.resize(size);
  return all;
}

// 44100 Hz, two channels, 16 bits: a sine in each channel plus a little noise.
Bytes wav(size_t frames) {
  Bytes s = {'R', 'I', 'F', 'F'};
  appendLe(s, static_cast<uint32_t>(36 + frames * 4), 4);
  appendString(s, "WAVEfmt ");
  appendLe(s, 16, 4);
  appendLe(s, 1, 2);          // PCM
  appendLe(s, 2, 2);          // channels
  appendLe(s, 44100, 4);
  appendLe(s, 44100 * 4, 4);  // bytes per second
  appendLe(s, 4, 2);          // block align
  appendLe(s, 16, 2);
  appendString(s, "data");
  appendLe(s, static_cast<uint32_t>(frames * 4), 4);
  Rng rng(44);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    const int left = static_cast<int>(9000.0 * std::sin(2 * M_PI * 440.0 * t)) + static_cast<int>(rng.below(97)) - 48;
    const int right = static_cast<int>(6000.0 * std::sin(2 * M_PI * 659.3 * t)) + static_cast<int>(rng.below(33)) - 16;
    appendLe(s, static_cast<uint32_t>(static_cast<int16_t>(left)), 2);
    appendLe(s, static_cast<uint32_t>(static_cast<int16_t>(right)), 2);
  }
  return s;
}

// A table of slowly growing 32-bit counts: the top byte stays 0, the third changes rarely.
Bytes integers(size_t count) {
  Bytes s;
  Rng rng(32);
  uint32_t v = 70000;
  for (size_t i = 0; i < count; ++i) {
    v += rng.below(40);
    appendLe(s, v, 4);
  }
  return s;
}

void everyCombination(const Bytes& input) {
  for (const char* rl : kRleSwitches)
    for (const char* ic : kInterleavedSwitches)
      for (const char* e8 : kE8Switches) expectReference(input, std::string(rl) + " " + ic + " " + e8);
  expectReference(input, "-DA");
}

TEST(Binaries, ElfExecutable) {
  const Bytes elf = elfSlice(48 * 1024);
  ASSERT_EQ(elf.size(), 48u * 1024);
  ASSERT_TRUE(looksExecutable(elf));
  everyCombination(elf);
  EXPECT_GT(roundTrip(elf, "").encoder.e8Operands, 0);
}

TEST(Binaries, StereoWav) {
  const Bytes input = wav(10000);
  ASSERT_EQ(input.size(), 40044u);
  everyCombination(input);
}

TEST(Binaries, ThirtyTwoBitIntegers) {
  const Bytes input = integers(8000);
  everyCombination(input);
  // The constant top byte is predicted at every record, so smart mode keeps the predictor.
  const RoundTrip smart = roundTrip(input, "");
  EXPECT_GT(smart.encoder.predictedHits, smart.encoder.predictedMisses);
  EXPECT_EQ(smart.encoder.interleavedOffAt, 0);
}

}  // namespace
}  // namespace tavik
