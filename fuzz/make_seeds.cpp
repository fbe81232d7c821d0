// Writes the seed corpora of the fuzz targets: small generated inputs of every kind (plain
// data, byte runs, delta runs, 2- and 4-byte records, x86 calls, English and Russian text with
// and without line reflow), compressed under the switches that exercise each stage.
//   make_seeds DIR   writes DIR/decode/* (compressed files, two of them block containers) and
//                    DIR/roundtrip/* (two switch bytes followed by the input)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/generate.h"
#include "support/memory_run.h"

namespace {

using tavik::Options;
using tavik::testing::Bytes;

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
  while (b.size() < 3000) {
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
  for (int i = 0; i < 1500; ++i) {
    const int value = 1000 + i * 3 + static_cast<int>(rng() % 7);
    for (int k = 0; k < period; ++k) b.push_back(k == 0 ? static_cast<uint8_t>(value) : static_cast<uint8_t>(k < 2 ? value >> 8 : 0));
  }
  return b;
}

Bytes executableData() {
  std::mt19937 rng(11);
  Bytes b = {'M', 'Z', 0x90, 0x00};
  while (b.size() < 3000) {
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
Bytes prose(bool russian, int lineLength, bool crlf) {
  tavik::testing::ProseOptions o;
  o.russian = russian;
  o.lineLength = lineLength;
  o.paragraphLength = 22;
  o.crlf = crlf;
  o.allCapsEvery = 40;
  return tavik::testing::makeProse(3000, o, russian ? 2 : 1);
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

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir / "decode");
  std::filesystem::create_directories(dir / "roundtrip");

  const std::vector<Seed> seeds = {
      {"empty", {}, with({})},
      {"plain-o4-m0", plainData(3000), with({{'a', 1}, {'o', 4}, {'m', 0}})},
      {"plain-o6-m8", plainData(3000), with({{'a', 1}, {'o', 6}, {'m', 8}, {'r', 0}})},
      {"plain-o8", plainData(2000), with({{'a', 1}, {'o', 8}, {'i', 'd'}})},
      {"plain-o9", plainData(2000), with({{'a', 1}, {'o', 9}})},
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
    writeFile(dir / "decode" / seed.name,
              tavik::testing::compressInMemory(seed.input, seed.options));
    Bytes roundTrip = optionBytes(seed.options);
    // Round-trip seeds stay short: the fuzzer grows them where it pays.
    const size_t keep = std::min<size_t>(seed.input.size(), 1500);
    roundTrip.insert(roundTrip.end(), seed.input.begin(), seed.input.begin() + static_cast<long>(keep));
    writeFile(dir / "roundtrip" / seed.name, roundTrip);
  }
  // Block containers of a few members (of 1000 bytes here: no option gives blocks this small).
  writeFile(dir / "decode" / "blocks-plain",
            tavik::testing::compressBlocksInMemory(plainData(3000), with({}), 1000));
  writeFile(dir / "decode" / "blocks-english",
            tavik::testing::compressBlocksInMemory(prose(false, 64, false), with({{'o', 6}}), 1200));
  std::printf("%zu seeds written to %s\n", seeds.size() + 2, dir.c_str());
  return 0;
}
