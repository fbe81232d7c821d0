// Round trips through the real range coder: whatever the model does, the decoder must make the
// same decisions from the same information, on every order, pseudo order and memory size, also
// when pools run out and levels are pruned.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "coder/range_coder.h"
#include "common/byte_stream.h"
#include "model/model.h"

namespace tavik {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng() >> 24);
  return out;
}

// Words from a small vocabulary, with capitals, punctuation and line ends.
Bytes textLike(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the", "of", "and", "model", "context", "symbol", "escape",
                                       "frequency", "a", "to", "in", "is", "that", "byte", "order",
                                       "level", "pruning", "with", "for", "table", "coder", "range"};
  std::mt19937 rng(seed);
  std::string s;
  size_t line = 0;
  while (s.size() < n) {
    std::string w = kWords[rng() % std::size(kWords)];
    if (rng() % 9 == 0) w[0] = static_cast<char>(w[0] - 32);
    s += w;
    line += w.size() + 1;
    const uint32_t r = rng() % 16;
    s += r == 0 ? ", " : r == 1 ? ". " : " ";
    if (line > 60) {
      s += rng() % 2 ? "\n" : " \r\n";
      line = 0;
    }
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Four symbols, with runs and a repeating motif.
Bytes smallAlphabet(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    if (rng() % 5 == 0)
      out.insert(out.end(), {'G', 'A', 'T', 'T', 'A', 'C', 'A'});
    else
      out.push_back("ACGT"[rng() % 4]);
  }
  out.resize(n);
  return out;
}

// Every byte value, in shuffled rounds.
Bytes allValues(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes round(256), out;
  for (int i = 0; i < 256; ++i) round[i] = static_cast<uint8_t>(i);
  while (out.size() < n) {
    std::shuffle(round.begin(), round.end(), rng);
    out.insert(out.end(), round.begin(), round.end());
  }
  out.resize(n);
  return out;
}

// A zero byte before every random byte: the level-1 context of 0 comes to hold all 256 values.
Bytes zeroPairs(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = i % 2 == 0 ? 0 : static_cast<uint8_t>(rng() >> 24);
  return out;
}

// Long-range structure: blocks copied from earlier with a few changes.
Bytes structured(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out = textLike(512, seed);
  while (out.size() < n) {
    const size_t from = rng() % (out.size() - 64);
    const size_t len = 16 + rng() % 200;
    for (size_t i = 0; i < len && from + i < out.size(); ++i) out.push_back(out[from + i]);
    out.push_back(static_cast<uint8_t>(rng()));
  }
  out.resize(n);
  return out;
}

Bytes mixed(size_t n, uint32_t seed) {
  Bytes out;
  const size_t part = n / 6;
  for (auto gen : {randomBytes, textLike, smallAlphabet, zeroPairs, allValues, structured}) {
    Bytes p = gen(part, seed++);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// The drivers' calling pattern: the first byte at order -1, then every byte through the model,
// the history pushed after each byte, repeatShift adapted every 64 bytes, and now and then a
// break of the successor chain (as after a run the model does not see).
constexpr uint32_t kBreakEvery = 1009;

template <class Coder>
void runModel(Model& model, ByteHistory& history, Coder& coder, Bytes& data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t byteCount = static_cast<uint32_t>(i + 1);
    const int ch = i == 0 ? model.codeFirstByte(coder, data[i], byteCount)
                          : model.codeByte(coder, data[i], byteCount);
    if constexpr (Coder::kDecoding) data[i] = static_cast<uint8_t>(ch);
    history.push(static_cast<uint8_t>(ch));
    if (byteCount % 64 == 0) model.adaptRepeatShift();
    if (byteCount % kBreakEvery == 0) model.breakSuccessorChain();
  }
}

struct RoundTrip {
  Bytes compressed;
  Bytes restored;
  ModelStats encoderStats, decoderStats;
};

RoundTrip roundTrip(const ModelConfig& config, const Bytes& input) {
  RoundTrip r;
  {
    OutputStream out;
    RangeEncoder encoder(out);
    ByteHistory history;
    Model model(config, history);
    Bytes data = input;
    runModel(model, history, encoder, data, data.size());
    if (!data.empty()) encoder.flush();
    out.flush();
    r.compressed = out.bytes();
    r.encoderStats = model.stats();
  }
  InputStream in{std::span<const uint8_t>(r.compressed)};
  RangeDecoder decoder(in);
  ByteHistory history;
  Model model(config, history);
  r.restored.assign(input.size(), 0);
  if (!input.empty()) decoder.start();
  runModel(model, history, decoder, r.restored, input.size());
  r.decoderStats = model.stats();
  return r;
}

ModelConfig makeConfig(int order, int pseudoOrder, int memoryIndex, bool textMode) {
  ModelConfig c{selectModelParams(order, memoryIndex), order, pseudoOrder, {}};
  if (textMode) {
    applyTextModeCapacities(c.params);
    c.text.spacedPunctuation = true;
    c.text.crlfLines = true;
    c.text.spaceAfterCapMark = true;
  }
  return c;
}

void expectSameStats(const ModelStats& a, const ModelStats& b) {
  EXPECT_EQ(a.pruneCalls, b.pruneCalls);
  EXPECT_EQ(a.contextsFreed, b.contextsFreed);
  EXPECT_EQ(a.carvedChunks, b.carvedChunks);
}

struct DataCase {
  const char* name;
  std::function<Bytes()> make;
};

TEST(ModelRoundTrip, InputKindsAtEveryOrder) {
  const DataCase inputs[] = {
      {"one byte", [] { return Bytes{0x41}; }},
      {"two bytes", [] { return Bytes{0x00, 0x00}; }},
      {"random", [] { return randomBytes(20000, 1); }},
      {"text", [] { return textLike(40000, 2); }},
      {"small alphabet", [] { return smallAlphabet(30000, 3); }},
      {"all values", [] { return allValues(20000, 4); }},
      {"zero pairs", [] { return zeroPairs(40000, 5); }},
      {"structured", [] { return structured(40000, 6); }},
      {"one value", [] { return Bytes(5000, 'z'); }},
  };
  // (order, pseudo order, memory index, text mode)
  const std::tuple<int, int, int, bool> configs[] = {
      {4, 0, 2, false}, {5, 0, 2, false}, {6, 0, 1, false}, {7, 0, 2, false},
      {7, 1, 3, false}, {7, 2, 0, false}, {5, 0, 2, true},
  };
  for (const auto& [order, pseudo, memory, text] : configs) {
    const ModelConfig config = makeConfig(order, pseudo, memory, text);
    for (const DataCase& input : inputs) {
      const Bytes data = input.make();
      const RoundTrip r = roundTrip(config, data);
      ASSERT_EQ(r.restored, data) << input.name << " order " << order << " pseudo " << pseudo
                                  << " memory " << memory << " text " << text;
      expectSameStats(r.encoderStats, r.decoderStats);
    }
  }
}

TEST(ModelRoundTrip, TextIsCompressedWell) {
  const Bytes data = textLike(60000, 7);
  const RoundTrip r = roundTrip(makeConfig(5, 0, 2, false), data);
  ASSERT_EQ(r.restored, data);
  EXPECT_LT(r.compressed.size(), data.size() / 4);
}

TEST(ModelRoundTrip, EveryLevelPrunesInTheSmallestModel) {
  const Bytes data = mixed(360000, 11);
  for (int order = 4; order <= 7; ++order) {
    const ModelConfig config = makeConfig(order, order == 7 ? 1 : 0, 0, false);
    const RoundTrip r = roundTrip(config, data);
    ASSERT_EQ(r.restored, data) << "order " << order;
    expectSameStats(r.encoderStats, r.decoderStats);
    const ModelStats& s = r.encoderStats;
    for (int level = 1; level <= order; ++level) {
      if (config.params.contextCapacity[level] == 0) continue;
      EXPECT_GT(s.pruneCalls[level], 0u) << "order " << order << " level " << level;
      EXPECT_GT(s.contextsFreed[level], 0u) << "order " << order << " level " << level;
    }
    // Free entries run out at least once in a pool larger than one chunk, and in some pool
    // that has been carved completely.
    EXPECT_GT(s.carvedChunks[3], 1u) << "order " << order;
    uint64_t symbolPrunes = 0;
    for (uint64_t n : s.symbolPruneCalls) symbolPrunes += n;
    EXPECT_GT(symbolPrunes, 0u) << "order " << order;
  }
}

TEST(ModelRoundTrip, DamagedDataFailsCleanlyOrDecodesGarbage) {
  const ModelConfig config = makeConfig(5, 0, 0, false);
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const Bytes garbage = randomBytes(4000, 100 + seed);
    InputStream in{std::span<const uint8_t>(garbage)};
    RangeDecoder decoder(in);
    ByteHistory history;
    Model model(config, history);
    Bytes out(20000);
    decoder.start();
    try {
      runModel(model, history, decoder, out, out.size());
    } catch (const Error& e) {
      EXPECT_EQ(e.status(), Status::kCorrupt);
    }
  }
}

}  // namespace
}  // namespace tavik
