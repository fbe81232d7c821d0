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

// A long input that keeps every level of the smallest models pruning: random stretches fill the
// pools, text and copied blocks make contexts worth keeping, and pairs after a zero byte fill a
// level-1 context with all 256 values. Only the portable generators above are used.
Bytes pruningHeavy(uint32_t seed) {
  Bytes out;
  const auto add = [&out](const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); };
  add(textLike(120000, seed));
  add(randomBytes(150000, seed + 1));
  add(structured(150000, seed + 2));
  add(zeroPairs(60000, seed + 3));
  add(textLike(100000, seed + 4));
  add(randomBytes(100000, seed + 5));
  add(smallAlphabet(60000, seed + 6));
  add(structured(60000, seed + 7));
  return out;
}

uint64_t fnv1a(const Bytes& bytes) {
  uint64_t h = 0xcbf29ce484222325u;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  return h;
}

// The coded bytes of a pruning-heavy input under every order, pseudo order and the text-mode
// capacities, as kept checksums: the model's memory layout is free, but every decision it takes
// is part of the format, so any change of these values is a format change.
TEST(ModelRoundTrip, PruningHeavyInputCodesAsKept) {
  struct Case {
    int order, pseudo, memory;
    bool text;
    size_t size;
    uint64_t checksum;
  };
  const Case cases[] = {
      {4, 0, 0, false, 352186, 0x9845fc707e3805fau}, {5, 0, 0, false, 349914, 0xe66a397b4619aeddu},
      {6, 0, 0, false, 348434, 0x6150e3366525bf03u}, {7, 0, 0, false, 347352, 0x0882002b275bca88u},
      {7, 1, 0, false, 346158, 0xa090ff2a5d8b8eb3u}, {7, 2, 0, false, 345018, 0xd236ebccebc9b9a1u},
      {5, 0, 0, true, 350869, 0x5ab10fdabe9d6a79u},  {7, 0, 1, true, 348494, 0x473f5b1d738ec06du},
      {6, 0, 2, false, 348464, 0x0cfb43a46e78c15eu},
  };
  const Bytes data = pruningHeavy(31);
  for (const Case& c : cases) {
    const ModelConfig config = makeConfig(c.order, c.pseudo, c.memory, c.text);
    OutputStream out;
    RangeEncoder encoder(out);
    ByteHistory history;
    Model model(config, history);
    Bytes input = data;
    runModel(model, history, encoder, input, input.size());
    encoder.flush();
    out.flush();
    const Bytes coded = out.bytes();
    EXPECT_EQ(coded.size(), c.size) << "order " << c.order << " pseudo " << c.pseudo << " memory "
                                    << c.memory << " text " << c.text;
    EXPECT_EQ(fnv1a(coded), c.checksum) << "order " << c.order << " pseudo " << c.pseudo
                                        << " memory " << c.memory << " text " << c.text;
  }
}

// A highest level far smaller than the format's, pruned hundreds of times: a successor is
// followed only while its context has not been freed since it was set, however many passes ago.
// Kept checksums, as above, for the format's model (a pseudo order among them) and the extended
// model, each with its highest level cut down.
TEST(ModelRoundTrip, ManyPassesOverTheHighestLevelCodeAsKept) {
  struct Case {
    int order, pseudo;
    bool extended;
    size_t size;
    uint64_t checksum;
  };
  const Case cases[] = {
      {5, 0, false, 346782, 0xa7e32fd2fbe673deu},
      {7, 1, false, 343893, 0x740ac6fa8d396107u},
      {12, 0, true, 341795, 0xdc43eae32c9dc797u},
  };
  const Bytes data = pruningHeavy(47);
  for (const Case& c : cases) {
    ModelConfig config = makeConfig(c.extended ? 5 : c.order, c.pseudo, 0, false);
    if (c.extended) {
      config.params = selectExtendedParams(c.order, 10, false);
      config.order = c.order;
      config.extended = true;
    }
    ASSERT_GT(config.params.contextCapacity[c.order], 0u);
    config.params.contextCapacity[c.order] = 3000;
    config.params.symbolCapacity[c.order] = 4000;
    const RoundTrip r = roundTrip(config, data);
    ASSERT_EQ(r.restored, data) << "order " << c.order;
    expectSameStats(r.encoderStats, r.decoderStats);
    EXPECT_GT(r.encoderStats.pruneCalls[c.order], 200u) << "order " << c.order;
    EXPECT_EQ(r.compressed.size(), c.size) << "order " << c.order;
    EXPECT_EQ(fnv1a(r.compressed), c.checksum) << "order " << c.order;
  }
}

Bytes encodeWith(Model& model, ByteHistory& history, const Bytes& input) {
  OutputStream out;
  RangeEncoder encoder(out);
  Bytes data = input;
  runModel(model, history, encoder, data, data.size());
  if (!data.empty()) encoder.flush();
  out.flush();
  return out.bytes();
}

// A model put back into its start state codes exactly as a new one, whatever the previous run
// left behind: a short run (its table is cleared slot by slot), a long pruning one (cleared
// whole), and the decoder on the same model afterwards.
TEST(ModelRoundTrip, ResetModelCodesAsANewOne) {
  const Bytes next = structured(30000, 41);
  const std::tuple<int, int, int, bool, size_t> cases[] = {
      // (order, pseudo order, memory index, text mode, length of the previous run)
      {5, 0, 2, false, 3000}, {5, 0, 0, true, 400000}, {7, 2, 0, false, 300000}, {4, 0, 0, false, 50000}};
  for (const auto& [order, pseudo, memory, text, previous] : cases) {
    const ModelConfig config = makeConfig(order, pseudo, memory, text);
    ByteHistory freshHistory;
    Model fresh(config, freshHistory);
    const Bytes expected = encodeWith(fresh, freshHistory, next);

    ByteHistory used;
    Model model(config, used);
    encodeWith(model, used, mixed(previous, 43));
    ByteHistory history;
    ASSERT_TRUE(model.reusableFor(config));
    model.reset(config, history);
    EXPECT_EQ(encodeWith(model, history, next), expected) << "order " << order << " pseudo " << pseudo;

    ByteHistory decodeHistory;
    model.reset(config, decodeHistory);
    InputStream in{std::span<const uint8_t>(expected)};
    RangeDecoder decoder(in);
    Bytes restored(next.size());
    decoder.start();
    runModel(model, decodeHistory, decoder, restored, restored.size());
    EXPECT_EQ(restored, next) << "order " << order << " pseudo " << pseudo;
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
