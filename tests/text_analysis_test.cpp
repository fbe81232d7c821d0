// Text analysis: the verdict, the text flags and the line width on constructed inputs.

#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <optional>

#include "text/analysis.h"
#include "text_support.h"

namespace tavik {
namespace {

using namespace tavik::testing;

TextAnalysis analyze(const Bytes& input, int variant = 0, const std::bitset<256>& notCp866 = {}) {
  InputStream in(std::span<const uint8_t>(input.data(), input.size()));
  const TextAnalysis a = analyzeText(in, variant != 0, notCp866);
  // The input is back at its start.
  EXPECT_EQ(in.get(), input.empty() ? InputStream::kEnd : input[0]);
  return a;
}

constexpr const char* kEnglish = "English";
constexpr const char* kRussian = "Russian";
constexpr const char* kNotText = "not a text";

const char* verdictOf(const TextAnalysis& a) {
  return !a.isText ? kNotText : a.flags.englishText ? kEnglish : kRussian;
}

struct AnalysisCase {
  const char* name;
  Bytes input;
  const char* message;
  // Expected flags as letters (see textSettings; only checked for a text) and line width.
  const char* flags = "";
  std::optional<int> lineWidth = std::nullopt;
};

void PrintTo(const AnalysisCase& c, std::ostream* os) { *os << c.name; }

Bytes prose(ProseOptions o, size_t size = 40000) { return makeProse(size, o); }

std::vector<AnalysisCase> cases() {
  std::vector<AnalysisCase> c;
  c.push_back({"FixedLinesLf", prose({}), kEnglish, "EPAW", 64});
  c.push_back({"FixedLinesCrLf", prose({.crlf = true}), kEnglish, "EPACW", 64});
  c.push_back({"FixedLinesShortFile", prose({.lineLength = 50}, 20000), kEnglish, "EPAW", 50});
  c.push_back({"QuotedMail", prose({.lineLength = 66, .linePrefix = "> "}), kEnglish, "EA", 66});
  c.push_back({"LongLineParagraphs", prose({.lineLength = 0, .paragraphLength = 400}), kEnglish,
               "EPAW", 59});
  c.push_back({"CapitalLineStarts", prose({.capitalLineStarts = true}), kEnglish, "EAW", 64});
  c.push_back({"ManyCapitals", prose({.capitalEvery = 1}), kEnglish, "EP", 64});
  c.push_back({"RareCapitals", prose({.capitalEvery = 0, .punctuationEvery = 0}), kEnglish,
               "EPAW", 64});
  c.push_back({"Russian866", prose({.russian = true, .lineLength = 0}), kRussian, "RPAW", 59});
  {
    // The same words in code page 1251: р..я lie outside the letters of the text mode.
    Bytes b = prose({.russian = true, .lineLength = 0});
    for (uint8_t& x : b) {
      if (x >= 0xA0 && x <= 0xAF) x = static_cast<uint8_t>(x + 0x40);
      else if (x >= 0xE0 && x <= 0xEF) x = static_cast<uint8_t>(x + 0x10);
    }
    c.push_back({"Russian1251", b, kNotText});
  }
  {
    std::string s;
    while (s.size() < 40000) s += "abcdefghijklmnopqrstuvwxyzabcdefghijklm ";  // one space in 40
    c.push_back({"OneSpaceIn40", bytesOf(s), kNotText});
  }
  c.push_back({"Empty", {}, kNotText});
  c.push_back({"TwoBytes", bytesOf("a "), kEnglish, "EPC", 59});
  {
    Bytes b(40000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7919 >> 3);
    c.push_back({"Binary", b, kNotText});
  }
  return c;
}

class AnalysisTest : public ::testing::TestWithParam<AnalysisCase> {};

TEST_P(AnalysisTest, DecidesTheTextMode) {
  const AnalysisCase& c = GetParam();
  const TextAnalysis a = analyze(c.input);
  EXPECT_STREQ(verdictOf(a), c.message);
  if (!a.isText) return;
  // spacedPunctuation depends on the amount of punctuation; the other flags are checked.
  TextFlags expected = textSettings(c.flags).text;
  TextFlags got = a.flags;
  expected.spacedPunctuation = got.spacedPunctuation = false;
  EXPECT_EQ(got.toByte(), expected.toByte()) << "got " << std::hex << int(a.flags.toByte());
  if (c.lineWidth) {
    EXPECT_EQ(a.lineWidth, *c.lineWidth);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, AnalysisTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextAnalysis, SpacedPunctuationFollowsTheWordBreaks) {
  // No punctuation: only the line feeds break words, one in 65 bytes.
  EXPECT_TRUE(analyze(prose({.punctuationEvery = 0})).flags.spacedPunctuation);
  // A comma or period after every word.
  EXPECT_FALSE(analyze(prose({.punctuationEvery = 1})).flags.spacedPunctuation);
}

// Bytes that stand for characters outside code page 866 (UTF-8 letters as single bytes) count
// against a Russian verdict as another alphabet does: letters of another script in the places of
// Cyrillic ones make no Russian text, a few signs leave the analysis as it was.
TEST(TextAnalysis, BytesOutsideCodePage866AreAnotherAlphabet) {
  const Bytes russian = prose({.russian = true, .lineLength = 0});
  std::bitset<256> cyrillicPlaces;
  for (int x = 0x80; x <= 0xAF; ++x) cyrillicPlaces.set(static_cast<size_t>(x));
  for (int x = 0xE0; x <= 0xEF; ++x) cyrillicPlaces.set(static_cast<size_t>(x));
  // « and » in the places of Ъ and Ы, which no word here begins with, around one word in 40.
  Bytes quoted;
  size_t spaces = 0;
  for (uint8_t b : russian) {
    quoted.push_back(b);
    if (b == ' ' && ++spaces % 40 == 0) quoted.insert(quoted.end(), {0x9A, 0xA0, 0xE0, 0x9B, ' '});
  }
  const std::bitset<256> quotes = (std::bitset<256>{}.set(0x9A).set(0x9B));
  struct Case {
    const char* name;
    const Bytes& input;
    std::bitset<256> notCp866;
    const char* message;
  };
  const Case cases[] = {
      {"another script in the Cyrillic places", russian, cyrillicPlaces, kNotText},
      {"a few signs", quoted, quotes, kRussian},
      {"values the text does not use", russian, ~cyrillicPlaces, kRussian},
      {"English", prose({}), ~std::bitset<256>{}, kEnglish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextAnalysis a = analyze(c.input, 0, c.notCp866);
    EXPECT_STREQ(verdictOf(a), c.message);
    if (a.isText) {
      const TextAnalysis plain = analyze(c.input);
      EXPECT_EQ(a.flags.toByte(), plain.flags.toByte());
      EXPECT_EQ(a.lineWidth, plain.lineWidth);
    }
  }
}

TEST(TextAnalysis, VariantIsTheOneAskedFor) {
  EXPECT_TRUE(analyze(prose({}), 1).flags.variant);
  EXPECT_FALSE(analyze(prose({}), 0).flags.variant);
}

// An archive of programs: x86 ELF headers anywhere in the input, at least two and one per 4 MiB;
// other machines' programs and a lone header do not count.
TEST(TextAnalysis, ArchivesOfX86Programs) {
  const auto archive = [](int members, uint8_t machine, size_t memberSize) {
    Bytes bytes = randomBytes(512, 1);
    for (int i = 0; i < members; ++i) {
      const uint8_t header[20] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0,       0,
                                  0,    0,   0,   0,   0, 0, 3, 0, machine, 0};
      bytes.insert(bytes.end(), header, header + sizeof header);
      const Bytes body = randomBytes(memberSize, static_cast<uint32_t>(i + 2));
      bytes.insert(bytes.end(), body.begin(), body.end());
    }
    return bytes;
  };
  struct Case {
    Bytes input;
    bool holds;
  };
  const Case cases[] = {
      {archive(2, 62, 5000), true},       {archive(3, 3, 5000), true},
      {archive(2, 183, 5000), false},     {archive(1, 62, 5000), false},
      {archive(2, 62, 5'000'000), false}, {prose({}), false},
  };
  for (const Case& c : cases) {
    InputStream in(std::span<const uint8_t>(c.input.data(), c.input.size()));
    EXPECT_EQ(holdsExecutables(in), c.holds) << c.input.size();
    EXPECT_EQ(in.get(), c.input[0]);
  }
}

}  // namespace
}  // namespace tavik
