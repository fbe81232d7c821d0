// Text analysis: the verdict, the text flags and the line width on constructed inputs.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "text/analysis.h"
#include "text_support.h"

namespace tavik {
namespace {

using namespace tavik::testing;

TextAnalysis analyze(const Bytes& input, int variant = 0) {
  InputStream in(std::span<const uint8_t>(input.data(), input.size()));
  const TextAnalysis a = analyzeText(in, variant != 0);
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

TEST(TextAnalysis, VariantIsTheOneAskedFor) {
  EXPECT_TRUE(analyze(prose({}), 1).flags.variant);
  EXPECT_FALSE(analyze(prose({}), 0).flags.variant);
}

}  // namespace
}  // namespace tavik
