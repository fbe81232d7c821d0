// Format regression: small inputs generated here, compressed under a few switch sets, must give
// the compressed files kept in tests/fixtures byte for byte, through the program and through
// the library, and the kept files must decode to the inputs.
//
// The fixtures were written by the program as it reproduced the golden corpus byte for byte.
// A difference means that the coded stream changed: a format change, after which the files
// written so far no longer decode. To look at one, run
//   TAVIK_UPDATE_FIXTURES=1 tavik_tests --gtest_filter=Fixtures*
// which writes the current output next to the kept files as NAME.tk.new (and NAME.tk where none
// exists yet), and compare the coding traces (-DTAVIK_TRACE=ON) of both.
//
// The inputs depend only on the generators below and on Rng (pipeline_support.h); should they
// change, the stored CRC and length of the kept headers no longer match the input, and the
// test says so instead of reporting a coding change.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crc16.h"
#include "pipeline_support.h"
#include "run_program.h"
#include "support/memory_run.h"
#include "tavik.h"

namespace tavik {
namespace {

using namespace tavik::testing;

// ---- Inputs ------------------------------------------------------------------------------

const char* const kEnglishWords[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
    "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
    "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
    "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "into", "time",
    "could", "other", "than", "then", "some", "these", "very", "after", "about", "river",
    "morning", "letter", "garden", "window", "quietly", "houses", "mountain", "evening",
    "station", "travellers", "question", "answered", "remember", "little", "through", "before",
    "between", "nothing", "always", "together", "thought", "himself", "another", "country"};

// Code page 866: а … п are 0xA0 … 0xAF, р … я 0xE0 … 0xEF; capitals А … Я 0x80 … 0x9F.
std::string cp866(std::u32string_view word) {
  std::string s;
  for (char32_t c : word) {
    if (c >= U'а' && c <= U'п') s += static_cast<char>(0xA0 + (c - U'а'));
    else if (c >= U'р' && c <= U'я') s += static_cast<char>(0xE0 + (c - U'р'));
    else if (c >= U'А' && c <= U'Я') s += static_cast<char>(0x80 + (c - U'А'));
    else s += static_cast<char>(c);
  }
  return s;
}

const std::u32string_view kRussianWords[] = {
    U"и", U"в", U"не", U"на", U"он", U"что", U"как", U"был", U"его", U"она", U"так", U"они",
    U"это", U"при", U"было", U"если", U"себя", U"меня", U"даже", U"того", U"этот", U"когда",
    U"время", U"очень", U"потом", U"здесь", U"можно", U"будет", U"ответ", U"сразу", U"город",
    U"только", U"теперь", U"сказал", U"другой", U"больше", U"просто", U"потому", U"который",
    U"человек", U"сегодня", U"никогда", U"большой", U"всегда", U"говорить", U"странный",
    U"вернулся", U"последний", U"случилось", U"посмотрел", U"настоящий", U"дорога", U"окно",
    U"вечером", U"письмо"};

uint8_t capital(uint8_t c, bool russian) {
  if (!russian) return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 0x20) : c;
  if (c >= 0xA0 && c <= 0xAF) return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return static_cast<uint8_t>(c - 0x50);
  return c;
}

// Prose wrapped greedily at `width` columns with LF line ends: sentences of 6 to 16 words,
// a capital at every sentence start, now and then a comma.
Bytes prose(size_t size, bool russian, size_t width, uint32_t seed) {
  Rng rng(seed);
  std::vector<std::string> words;
  if (russian)
    for (auto w : kRussianWords) words.push_back(cp866(w));
  else
    for (auto w : kEnglishWords) words.emplace_back(w);
  std::string text, line;
  size_t sentenceLeft = 0;
  while (text.size() + line.size() < size) {
    const bool start = sentenceLeft == 0;
    if (start) sentenceLeft = 6 + rng.below(11);
    std::string w = words[rng.below(static_cast<uint32_t>(words.size()))];
    if (start) w[0] = static_cast<char>(capital(static_cast<uint8_t>(w[0]), russian));
    if (--sentenceLeft == 0) w += '.';
    else if (rng.below(9) == 0) w += ',';
    if (!line.empty() && line.size() + 1 + w.size() > width) {
      text += line + '\n';
      line.clear();
    }
    line += (line.empty() ? "" : " ") + w;
  }
  text += line + '\n';
  return Bytes(text.begin(), text.end());
}

// A binary: a header with zero runs, 16-bit little-endian samples of a slow wave, a table of
// 16-bit words with a constant high byte, 0xFF padding and a descending index.
Bytes binaryRecords() {
  Rng rng(77);
  Bytes s = {'S', 'M', 'P', 'L'};
  s.insert(s.end(), 60, 0x00);
  int v = 0;
  for (int i = 0; i < 700; ++i) {
    v += static_cast<int>(rng.below(61)) - 30;
    const uint16_t u = static_cast<uint16_t>(v * 16);
    s.push_back(static_cast<uint8_t>(u));
    s.push_back(static_cast<uint8_t>(u >> 8));
  }
  s.insert(s.end(), 300, 0xFF);
  for (int i = 0; i < 400; ++i) {
    s.push_back(static_cast<uint8_t>(rng.byte() & 0x3F));
    s.push_back(0x12);
  }
  for (int i = 0; i < 200; ++i) s.push_back(static_cast<uint8_t>(250 - i));
  s.insert(s.end(), 250, 0x00);
  return s;
}

// "MZ", a header with zero runs, then code-like bytes with calls (0xE8 and a displacement) to
// a handful of targets, so that the converted operands repeat.
Bytes mzWithCalls() {
  Rng rng(86);
  Bytes s = {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF};
  s.insert(s.end(), 50, 0x00);
  const uint8_t kOps[] = {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0x50, 0x53, 0x5B, 0x5D, 0xC3, 0x33,
                          0xC0, 0x89, 0x45, 0xFC, 0x74, 0x75, 0x0F, 0xB6, 0x8D};
  const int32_t kTargets[] = {0x0400, 0x0520, 0x0A44, 0x0BB0, 0x1000};
  while (s.size() < 4200) {
    for (uint32_t k = 3 + rng.below(12); k > 0; --k) s.push_back(kOps[rng.below(sizeof kOps)]);
    const int32_t pos = static_cast<int32_t>(s.size()) + 1;
    const uint32_t x = static_cast<uint32_t>(kTargets[rng.below(5)] - pos);
    s.push_back(0xE8);
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(x >> (8 * i)));
  }
  return s;
}

// Text past one block of coded text (131072 marked bytes): the lines of a short piece of prose
// over and over, every third followed by a rule of `rule` dashes, so that a block ends inside
// a rule. A run of the compressor stops before the block's last byte (the next block, and with
// line reflow its header, starts at a fetch outside the runs); a run that went on would code
// other lengths from there.
Bytes proseWithRules(size_t size, size_t rule, uint32_t seed) {
  const Bytes piece = prose(700, false, 64, seed);
  std::vector<std::string> lines;
  std::string line;
  for (uint8_t c : piece) {
    line += static_cast<char>(c);
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) {
    text += lines[i % lines.size()];
    if (i % 3 == 2) text += std::string(rule, '-') + '\n';
  }
  return Bytes(text.begin(), text.end());
}

Bytes inputNamed(const std::string& name) {
  if (name == "english") return prose(4500, false, 64, 1);
  if (name == "russian") return prose(4000, true, 60, 2);
  if (name == "records") return binaryRecords();
  if (name == "mz") return mzWithCalls();
  if (name == "rules") return proseWithRules(140000, 45, 12);
  ADD_FAILURE() << "no input " << name;
  return {};
}

struct Fixture {
  const char* file;   // tests/fixtures/<file>.tk
  const char* input;
  std::vector<std::string> switches;
  int textFlags;  // the text mode's TextFlags byte at offset 10, or -1 outside text mode
  int lineWidth;  // at offset 11 with line reflow
};

const Fixture kFixtures[] = {
    // English, spaced punctuation, rare capitals, line reflow at the width the analysis finds.
    {"english", "english", {}, 0x5B, 56},
    {"english-da", "english", {"-DA"}, -1, 0},
    {"english-mt1", "english", {"-MT1"}, 0xDB, 56},
    {"english-o9", "english", {"-O9"}, 0x5B, 56},
    {"russian", "russian", {}, 0x57, 53},
    {"russian-mt1", "russian", {"-MT1"}, 0xD7, 53},
    {"russian-o7m10", "russian", {"-O7", "-M:10"}, 0x57, 53},
    {"records", "records", {}, -1, 0},
    {"records-o9", "records", {"-O9"}, -1, 0},
    {"records-rl3-icf-e8f", "records", {"-RL3", "-ICF", "-E8F"}, -1, 0},
    {"mz", "mz", {}, -1, 0},
    {"mz-da", "mz", {"-DA"}, -1, 0},
    {"mz-o7m10", "mz", {"-O7", "-M:10"}, -1, 0},
    {"mz-rl3-icf-e8f", "mz", {"-RL3", "-ICF", "-E8F"}, -1, 0},
    // Two blocks of coded text, the first ending inside a rule: byte runs, and with -RLd delta
    // runs of difference 0, stop before the block's last byte.
    {"rules", "rules", {}, 0x5B, 60},
    {"rules-rld-icf", "rules", {"-RLd", "-ICF"}, 0x5B, 60},
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

std::string joined(const std::vector<std::string>& switches) {
  std::string s;
  for (const std::string& w : switches) s += (s.empty() ? "" : " ") + w;
  return s;
}

size_t firstDifference(const Bytes& a, const Bytes& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

class Fixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(Fixtures, CompressToTheKeptFileAndBack) {
  const Fixture& f = GetParam();
  const Bytes input = inputNamed(f.input);
  const std::filesystem::path kept = std::filesystem::path(TAVIK_FIXTURES) / (std::string(f.file) + ".tk");

  TempDir dir;
  writeFile(dir / "in", input);
  std::vector<std::string> args = {"e", "-SI"};
  args.insert(args.end(), f.switches.begin(), f.switches.end());
  args.insert(args.end(), {"in", "out.tk"});
  ASSERT_EQ(runTavik(dir.path(), args).status, 0);
  const Bytes fromProgram = readFile(dir / "out.tk");

  if (std::getenv("TAVIK_UPDATE_FIXTURES") != nullptr) {
    std::filesystem::path target = kept;
    if (std::filesystem::exists(kept)) target += ".new";
    writeFile(target, fromProgram);
    GTEST_SKIP() << "wrote " << target;
  }
  ASSERT_TRUE(std::filesystem::exists(kept)) << kept;
  const Bytes expected = readFile(kept);
  ASSERT_GE(expected.size(), 10u);

  // The kept header names the input it was made from.
  const uint16_t crc = Crc16::of(std::string(input.begin(), input.end()));
  ASSERT_EQ(expected[2] | expected[3] << 8, crc) << "the generated input changed, not the coding";
  ASSERT_EQ(expected[0], 't');
  ASSERT_EQ(expected[1], 'K');

  // The decisions of the analysis, as the header holds them.
  if (f.textFlags < 0) {
    EXPECT_EQ(expected[9] & 0x80, 0);
    const uint32_t length = expected[4] | expected[5] << 8 | expected[6] << 16 |
                            static_cast<uint32_t>(expected[7]) << 24;
    EXPECT_EQ(length, input.size());
  } else {
    ASSERT_GE(expected.size(), 12u);
    EXPECT_EQ(expected[9] & 0x90, 0x80);  // text mode, e8 off
    EXPECT_EQ(expected[10], f.textFlags);
    EXPECT_EQ(expected[11], f.lineWidth);
  }

  EXPECT_EQ(fromProgram.size(), expected.size());
  EXPECT_TRUE(fromProgram == expected)
      << "the program's output differs from " << kept << " at offset "
      << firstDifference(fromProgram, expected);

  // The library gives the same bytes, through its C++ interface and through tavik.h.
  const Options options = settingsFor(joined(f.switches));
  const Bytes fromLibrary = compressBytes(input, options, nullptr);
  EXPECT_TRUE(fromLibrary == expected)
      << "the library's output differs at offset " << firstDifference(fromLibrary, expected);
  tavik_options c;
  tavik_options_init(&c);
  c.order = options.order;
  c.memory_mb = options.memoryMb;
  c.text_variant = options.textVariant;
  c.analysis = options.analysis;
  c.rle_threshold = options.rleThreshold;
  c.interleaved = testing::tavikMode(options.interleaved);
  c.e8 = testing::tavikMode(options.e8);
  Bytes fromFrontDoor;
  const auto append = [](void* user, const void* data, size_t size) {
    static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(),
                                      static_cast<const uint8_t*>(data),
                                      static_cast<const uint8_t*>(data) + size);
    return 0;
  };
  ASSERT_EQ(tavik_compress(input.data(), input.size(), &c, append, &fromFrontDoor), TAVIK_OK);
  EXPECT_TRUE(fromFrontDoor == expected)
      << "tavik_compress's output differs at offset " << firstDifference(fromFrontDoor, expected);

  // The kept file decodes to the input, through the program and through the library.
  writeFile(dir / "kept.tk", expected);
  ASSERT_EQ(runTavik(dir.path(), {"d", "-SI", "kept.tk", "back"}).status, 0);
  EXPECT_TRUE(readFile(dir / "back") == input);
  bool crcOk = false;
  EXPECT_TRUE(decompressBytes(expected, nullptr, &crcOk) == input);
  EXPECT_TRUE(crcOk);
}

INSTANTIATE_TEST_SUITE_P(Format, Fixtures, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           std::string name = info.param.file;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tavik
