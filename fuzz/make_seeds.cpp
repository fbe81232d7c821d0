// Writes the seed corpora of the fuzz targets: small generated inputs of every kind, made the way
// each target reads them.
//   make_seeds DIR   writes DIR/TARGET/* for every target:
//     decode       compressed files of plain data, byte runs, delta runs, 2- and 4-byte records,
//                  x86 calls, English and Russian text with and without line reflow, each under
//                  the switches that exercise its stage; block containers of small blocks, one
//                  of them of UTF-8 letters; and concatenations of both kinds of file
//     roundtrip    the same inputs, after the two bytes that pick their switches; and UTF-8
//                  text and plain data as block containers of each way of writing and reading
//     header       the headers of those files
//     coder, runs, interleaved, sideinfo
//                  scripts of each kind of step, before streams of random bytes or of symbols
//                  coded by the encoder side
//     restore      the coded text of English and Russian prose, with its settings and side values
//     info, pushdecode, buffers
//                  the compressed files of decode (after the bytes that pick the pieces, the room
//                  and the calls)
//     pushencode, buffers
//                  the inputs of roundtrip, after those bytes

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "coder/range_coder.h"
#include "common/byte_stream.h"
#include "common/crc16.h"
#include "container/run.h"
#include "support/fuzz_checks.h"
#include "support/generate.h"
#include "support/memory_run.h"
#include "text/analysis.h"
#include "text/side_info.h"
#include "text/text_buffers.h"
#include "text/text_encoder.h"
#include "text/utf8_letters.h"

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

// Russian prose in UTF-8 (its letters are U+0410 ... U+044F, two bytes each).
Bytes russianUtf8(size_t size) {
  std::vector<uint32_t> letters;
  for (uint32_t c = 0x410; c <= 0x44F; ++c) letters.push_back(c);
  Bytes utf8;
  tavik::LetterMap(letters).toUtf8(prose(true, 60, false, size), utf8);
  return utf8;
}

// Words of Greek letters with and without accents, and a few characters of three and four
// bytes: UTF-8 that the letter map takes, but not as Russian.
Bytes mixedUtf8(size_t size) {
  const std::u32string alphabet = U"αβγδεζηθικλμνξοπρστυφχψωάέήίόύώ€😀";
  tavik::testing::Rng rng(13);
  std::u32string text;
  while (tavik::testing::utf8Of(text).size() < size) {
    for (uint32_t i = 1 + rng.below(7); i > 0; --i)
      text += alphabet[rng.below(static_cast<uint32_t>(alphabet.size()))];
    text += rng.below(9) == 0 ? U".\n" : U" ";
  }
  return tavik::testing::bytesOf(tavik::testing::utf8Of(text));
}

// A block container as compressBlocks writes it.
Bytes blocks(const Bytes& input, const Options& options, uint32_t blockSize, bool utf8Letters) {
  tavik::InputStream in{std::span<const uint8_t>(input)};
  tavik::OutputStream out;
  tavik::Workspace workspace;
  tavik::compressBlocks({in, out, workspace}, options, {1, blockSize, utf8Letters});
  return out.bytes();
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
      case 'i': o.interleaved = tavik::modeOfLetter(static_cast<char>(value)).value(); break;
      case 'e': o.e8 = tavik::modeOfLetter(static_cast<char>(value)).value(); break;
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

using tavik::testing::randomBytes;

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
    // The front door's targets: the pieces and the room of a push picked from the seed's name,
    // so that the seeds try several.
    const uint8_t pick = static_cast<uint8_t>(seed.name.size());
    out.write("info", seed.name, compressed);
    out.write("pushdecode", seed.name,
              concat({static_cast<uint8_t>(pick % 16), static_cast<uint8_t>(0x80 | pick), 0x02},
                     compressed));
    const Bytes options = optionBytes(seed.options);
    out.write("pushencode", seed.name,
              concat({options[0], options[1], static_cast<uint8_t>(0x80 | pick),
                      static_cast<uint8_t>(pick % 16), static_cast<uint8_t>(pick % 4)},
                     seed.input));
    out.write("buffers", seed.name + "-file", concat({0x02}, compressed));
    out.write(
        "buffers", seed.name,
        concat({static_cast<uint8_t>(0x03 | (pick & 4)), options[0], options[1]}, seed.input));
  }
  // Block containers of a few members (of 1000 bytes here: no option gives blocks this small).
  const Bytes plainBlocks = blocks(plainData(3000), with({}), 1000, false);
  const Bytes russianBlocks = blocks(russianUtf8(2000), with({{'o', 6}}), 700, true);
  out.write("decode", "blocks-plain", plainBlocks);
  out.write("decode", "blocks-english",
            blocks(prose(false, 64, false), with({{'o', 6}}), 1200, false));
  out.write("decode", "blocks-russian-utf8", russianBlocks);
  out.write("info", "blocks-plain", plainBlocks);
  out.write("pushdecode", "blocks-plain", concat({0x80, 0x07, 0x01}, plainBlocks));
  out.write("pushdecode", "blocks-russian-utf8", concat({0x04, 0x82, 0x03}, russianBlocks));
  out.write("buffers", "blocks-plain", concat({0x02}, plainBlocks));
  // Concatenations: the files of `cat a b`.
  const Bytes single = tavik::testing::compressInMemory(plainData(500), with({{'o', 4}}));
  const Bytes text = tavik::testing::compressInMemory(prose(false, 64, false), with({}));
  out.write("decode", "concatenated-single-single", concat(single, text));
  out.write("decode", "concatenated-single-container", concat(single, russianBlocks));
  out.write("decode", "concatenated-container-single", concat(plainBlocks, text));
  out.write("decode", "concatenated-container-container", concat(russianBlocks, plainBlocks));
  out.write("pushdecode", "concatenated-single-container",
            concat({0x83, 0x83, 0x02}, concat(single, russianBlocks)));
  out.write("pushdecode", "concatenated-container-single",
            concat({0x0A, 0x01, 0x00}, concat(plainBlocks, text)));

  // Block containers of the round trip: each way of writing and reading them, on UTF-8 text
  // and on plain data (whose blocks have no letters to map).
  {
    using namespace tavik::testing;  // the kinds of file and the third byte's bits
    struct ContainerSeed {
      const char* name;
      Bytes input;
      RoundTripFile file;
      uint8_t how;
    };
    const ContainerSeed containerSeeds[] = {
        {"container-u8-russian", russianUtf8(1500), RoundTripFile::kContainer, kRestoreByContext},
        {"container-u8-mixed-2threads", mixedUtf8(1500), RoundTripFile::kContainer,
         kRoundTripTwoThreads | kRestoreOnTwoThreads},
        {"container-stream-plain", plainData(800), RoundTripFile::kContainer,
         kRoundTripStreamCompress | kRestoreByStream},
        {"container-stream-u8-pieces", russianUtf8(900), RoundTripFile::kContainer,
         kRoundTripStreamCompress | kRoundTripLetters | kRestoreInPieces},
        // The block sizes by their place in kSmallBlockSizes (1, 100, 500, 1000 bytes).
        {"small-blocks-1-u8", mixedUtf8(60), RoundTripFile::kSmallBlocks,
         0x00 | kRoundTripLetters | kRestoreByStream},
        {"small-blocks-100-plain", plainData(900), RoundTripFile::kSmallBlocks,
         0x70 | kRestoreOnTwoThreads},
        {"small-blocks-500-u8", russianUtf8(2000), RoundTripFile::kSmallBlocks,
         0x90 | kRoundTripLetters | kRoundTripTwoThreads},
        {"small-blocks-1000-u8-mixed", concat(russianUtf8(1200), mixedUtf8(1200)),
         RoundTripFile::kSmallBlocks, 0xA0 | kRoundTripLetters | kRestoreInPieces},
    };
    for (const ContainerSeed& seed : containerSeeds) {
      Bytes prefix = optionBytes(with({}));
      prefix[0] = static_cast<uint8_t>(prefix[0] + static_cast<int>(seed.file) *
                                                       tavik::testing::kRoundTripFileStep);
      prefix.push_back(seed.how);
      out.write("roundtrip", seed.name, concat(prefix, seed.input));
    }
  }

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
