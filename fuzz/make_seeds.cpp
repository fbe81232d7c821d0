// Writes the seed corpora of the fuzz targets: small generated inputs of every kind, made the way
// each target reads them.
//   make_seeds DIR   writes DIR/TARGET/* for every target:
//     decode       compressed files of plain data, byte runs, delta runs, 2- and 4-byte records,
//                  x86 calls, English and Russian text with and without line reflow, each under
//                  the switches that exercise its stage, and two block containers
//     roundtrip    the same inputs, after the two bytes that pick their switches
//     header       the headers of those files
//     coder, runs, interleaved, sideinfo
//                  scripts of each kind of step, before streams of random bytes or of symbols
//                  coded by the encoder side
//     restore      the coded text of English and Russian prose, with its settings and side values

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "coder/range_coder.h"
#include "common/byte_stream.h"
#include "common/crc16.h"
#include "support/fuzz_checks.h"
#include "support/generate.h"
#include "support/memory_run.h"
#include "text/analysis.h"
#include "text/side_info.h"
#include "text/text_buffers.h"
#include "text/text_encoder.h"

namespace {

using tavik::Options;
using tavik::testing::Bytes;

// The inputs stay small, so that an execution costs little; the fuzzer grows them where it pays.
Bytes plainData(size_t n) {
  std::mt19937 rng(7);
  Bytes b;
  const std::string words[] = {"alpha ", "beta ", "gamma ", "{x=1;} ", "0x7f, ", "\t\n"};
  while (b.size() < n) {
    if (rng() % 5 == 0) {
      b.push_back(static_cast<uint8_t>(rng()));
    } else {
      const std::string& w = words[rng() % 6];
      b.insert(b.end(), w.begin(), w.end());
    }
  }
  return b;
}

Bytes runData() {
  std::mt19937 rng(3);
  Bytes b;
  while (b.size() < 1200) {
    const uint8_t v = static_cast<uint8_t>(rng());
    const size_t length = 1 + rng() % 400;
    b.insert(b.end(), length, v);
    // A delta run: an arithmetic progression.
    const uint8_t d = static_cast<uint8_t>(1 + rng() % 5);
    for (int k = 0; k < 40; ++k) b.push_back(static_cast<uint8_t>(v + k * d));
  }
  return b;
}

Bytes recordData(int period) {
  std::mt19937 rng(5);
  Bytes b;
  for (int i = 0; i < 300; ++i) {
    const int value = 1000 + i * 3 + static_cast<int>(rng() % 7);
    for (int k = 0; k < period; ++k)
      b.push_back(k == 0 ? static_cast<uint8_t>(value)
                         : static_cast<uint8_t>(k < 2 ? value >> 8 : 0));
  }
  return b;
}

Bytes executableData() {
  std::mt19937 rng(11);
  Bytes b = {'M', 'Z', 0x90, 0x00};
  while (b.size() < 800) {
    const int op = static_cast<int>(rng() % 4);
    if (op == 0) {
      // A call to a near target: relative addresses that the transform turns into absolute ones.
      const int32_t rel = static_cast<int32_t>(rng() % 4096) - 2048;
      b.push_back(0xE8);
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(rel >> (8 * k)));
    } else {
      const uint8_t ops[] = {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0x5D, 0xC3, 0x89, 0x45};
      b.push_back(ops[rng() % 9]);
    }
  }
  b.push_back(0xE8);  // an operand cut off by the end
  b.push_back(0x12);
  return b;
}

// lineLength 0: short lines of irregular length, which the analysis does not reflow.
Bytes prose(bool russian, int lineLength, bool crlf, size_t size = 900) {
  tavik::testing::ProseOptions o;
  o.russian = russian;
  o.lineLength = lineLength;
  o.paragraphLength = 22;
  o.crlf = crlf;
  o.allCapsEvery = 40;
  return tavik::testing::makeProse(size, o, russian ? 2 : 1);
}

struct Seed {
  std::string name;
  Bytes input;
  Options options;
};

// Options set by letters: o order, m memory index (10 + 5 m MB), r run threshold, i interleaved,
// e e8, t text variant, a analysis off.
Options with(std::initializer_list<std::pair<char, int>> settings) {
  Options o;
  for (auto [key, value] : settings) {
    switch (key) {
      case 'o': o.order = value; break;
      case 'm': o.memoryMb = 10 + 5 * value; break;
      case 'r': o.rleThreshold = value; break;
      case 'i': o.interleaved = static_cast<char>(value); break;
      case 'e': o.e8 = static_cast<char>(value); break;
      case 't': o.textVariant = value; break;
      case 'a': o.analysis = value == 0; break;
      default: break;
    }
  }
  return o;
}

// The two leading bytes that make optionsFromBytes give these options.
Bytes optionBytes(const Options& o) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      if (tavik::testing::optionsFromBytes(static_cast<uint8_t>(a), static_cast<uint8_t>(b)) == o)
        return {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
  return {0, 0};
}

class Writer {
 public:
  explicit Writer(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir_ / target);
    std::ofstream(dir_ / target / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ++count_;
  }
  int count() const { return count_; }

 private:
  std::filesystem::path dir_;
  int count_ = 0;
};

Bytes randomBytes(size_t n, uint32_t seed) {
  tavik::testing::Rng rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = rng.byte();
  return b;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Block headers as the text encoder writes them, with the values of each block.
Bytes blockHeaders(const std::vector<std::pair<int32_t, Bytes>>& blocks) {
  tavik::OutputStream out;
  tavik::RangeEncoder coder(out);
  std::vector<uint8_t> buffer;
  tavik::SideInfoEncoder side(buffer);
  for (const auto& [length, values] : blocks) {
    for (uint8_t v : values) side.append(v);
    side.writeBlockHeader(coder, length);
  }
  coder.flush();
  out.close();
  return out.bytes();
}

// The text mode encoder on prose, as the analysis sets it up: the input of the restore target.
Bytes restoreSeed(const Bytes& text, bool variant) {
  tavik::InputStream in{std::span<const uint8_t>(text)};
  const tavik::TextAnalysis analysis = tavik::analyzeText(in, variant);
  tavik::StreamSettings s;
  s.textMode = true;
  s.text = analysis.flags;
  s.lineWidth = analysis.lineWidth;
  tavik::OutputStream headers;
  tavik::RangeEncoder coder(headers);
  tavik::Crc16 crc;
  tavik::TextBuffers buffers;
  tavik::TextEncoder encoder(in, s, crc, buffers);
  Bytes coded;
  for (;;) {
    const std::span<const uint8_t> block = encoder.fillTextBlock();
    if (s.text.reflowLines) encoder.writeBlockHeader(coder);
    if (block.empty()) break;
    coded.insert(coded.end(), block.begin(), block.end());
  }
  coder.flush();
  headers.close();
  // Every side value of the headers, in order.
  Bytes values;
  if (s.text.reflowLines) {
    tavik::InputStream stream{std::span<const uint8_t>(headers.bytes())};
    tavik::RangeDecoder decoder(stream);
    decoder.start();
    std::vector<uint8_t> buffer;
    tavik::SideInfoDecoder side(buffer);
    for (int32_t seen = 0; seen < static_cast<int32_t>(coded.size());) {
      seen += side.readBlockHeader(decoder);
      for (; side.current() != tavik::kSideEnd; side.advance()) values.push_back(side.current());
    }
  }
  return tavik::testing::restoreInput(s.text, s.lineWidth, 0, values, coded);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  Writer out(argv[1]);

  const std::vector<Seed> seeds = {
      {"empty", {}, with({})},
      {"plain-o4-m0", plainData(800), with({{'a', 1}, {'o', 4}, {'m', 0}})},
      {"plain-o6-m8", plainData(800), with({{'a', 1}, {'o', 6}, {'m', 8}, {'r', 0}})},
      {"plain-o8", plainData(600), with({{'a', 1}, {'o', 8}, {'i', 'd'}})},
      {"plain-o9", plainData(600), with({{'a', 1}, {'o', 9}})},
      {"runs-rl3", runData(), with({{'r', 3}})},
      {"runs-rl4", runData(), with({{'r', 4}, {'o', 7}})},
      {"records2-smart", recordData(2), with({{'r', 0}})},
      {"records4-forced", recordData(4), with({{'i', 'f'}})},
      {"e8-smart", executableData(), with({})},
      {"e8-forced", executableData(), with({{'e', 'f'}, {'o', 4}})},
      {"english", prose(false, 0, false), with({})},
      {"english-mt1", prose(false, 0, false), with({{'t', 1}})},
      {"english-reflow", prose(false, 64, false), with({})},
      {"english-reflow-crlf-mt1", prose(false, 70, true), with({{'t', 1}})},
      {"russian", prose(true, 0, false), with({})},
      {"russian-reflow-mt1", prose(true, 60, false), with({{'t', 1}})},
      {"russian-reflow-crlf", prose(true, 72, true), with({{'o', 6}})},
  };
  for (const Seed& seed : seeds) {
    const Bytes compressed = tavik::testing::compressInMemory(seed.input, seed.options);
    out.write("decode", seed.name, compressed);
    out.write(
        "header", seed.name,
        Bytes(compressed.begin(), compressed.begin() + std::min<size_t>(compressed.size(), 12)));
    out.write("roundtrip", seed.name, concat(optionBytes(seed.options), seed.input));
  }
  // Block containers of a few members (of 1000 bytes here: no option gives blocks this small).
  out.write("decode", "blocks-plain",
            tavik::testing::compressBlocksInMemory(plainData(3000), with({}), 1000));
  out.write("decode", "blocks-english",
            tavik::testing::compressBlocksInMemory(prose(false, 64, false), with({{'o', 6}}), 1200));

  // Scripts of the layer targets: each kind of step alone, and all kinds mixed.
  for (int kind = 0; kind < 6; ++kind) {
    Bytes script(16);
    for (size_t i = 0; i < script.size(); ++i)
      script[i] = static_cast<uint8_t>(kind < 5 ? kind + 5 * (i * 7 % 13) : i * 37 + 3);
    const std::string name = "steps-" + std::to_string(kind);
    out.write("coder", name, concat(script, randomBytes(300, 10 + kind)));
    out.write("interleaved", name, concat(script, randomBytes(300, 20 + kind)));
    out.write("sideinfo", name, concat(script, randomBytes(200, 30 + kind)));
  }
  // Byte runs and delta runs: equal bytes, a progression, each threshold, short stored lengths.
  for (int shape = 0; shape < 2; ++shape) {
    for (int threshold = 0; threshold < 2; ++threshold) {
      Bytes script = {static_cast<uint8_t>(threshold),
                      static_cast<uint8_t>(shape),
                      0x41,
                      3,
                      0,
                      0,
                      0,
                      0,
                      0,
                      static_cast<uint8_t>(40 + 200 * shape),
                      1,
                      0,
                      0,
                      0,
                      0,
                      0};
      out.write("runs", "shape" + std::to_string(shape) + "-threshold" + std::to_string(threshold),
                concat(script, randomBytes(64, 40 + shape * 2 + threshold)));
    }
  }
  // Side values coded as the encoder codes them: short blocks with a few values, and none.
  {
    Bytes script(16, 0x05);  // headers, each followed by a step that uses one value
    script[0] = 0;
    script[8] = 0;
    out.write(
        "sideinfo", "encoded",
        concat(script, blockHeaders({{12, {0, 3, 7}}, {0, {}}, {131072, {1, 1, 2, 6}}, {5, {}}})));
  }
  // Coded text of each language, variant and line shape.
  out.write("restore", "english", restoreSeed(prose(false, 0, false), false));
  out.write("restore", "english-mt1-caps", restoreSeed(prose(false, 0, false), true));
  out.write("restore", "english-reflow", restoreSeed(prose(false, 64, false), false));
  out.write("restore", "english-reflow-crlf", restoreSeed(prose(false, 70, true), true));
  out.write("restore", "russian-reflow", restoreSeed(prose(true, 60, false), true));
  out.write("restore", "russian-crlf", restoreSeed(prose(true, 0, true), false));
  // A long word of letter groups: more marked text than one restore takes.
  {
    Bytes coded;
    for (int i = 0; i < 33000; ++i) coded.push_back(i % 97 == 96 ? ' ' : 0x80);  // "ight"
    out.write("restore", "long-groups",
              tavik::testing::restoreInput({.englishText = true}, 0, 0, {}, coded));
  }
  std::printf("%d seeds written to %s\n", out.count(), argv[1]);
  return 0;
}
