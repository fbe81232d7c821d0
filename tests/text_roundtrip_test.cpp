// Text mode round trips: encoder → coded text and block headers → decoder gives back the input
// and the same CRC, for English and Russian in both variants under every flag combination.

#include <gtest/gtest.h>

#include <random>

#include "support/text_reference.h"
#include "text/analysis.h"
#include "text_support.h"

namespace tavik {
namespace {

using namespace tavik::testing;

// Sprinkles bytes that collide with marks and codes, lone CRs and LFs, tabs, capital runs and
// empty lines over a text.
Bytes roughen(const Bytes& text, uint32_t seed) {
  std::mt19937 rng(seed);
  static const uint8_t kOdd[] = {0xFC, 0xFD, 0xFE, 0x0B, 0x0D, 0x0A, 0x09, 0xA0, 0x80, 0xF1,
                                 0x00, 0xFF, 'Q', 'X', '(', ')', '"', 0x8F, 0xE0, 0x61};
  Bytes out;
  out.reserve(text.size() + text.size() / 50);
  for (uint8_t b : text) {
    out.push_back(b);
    const uint32_t r = rng() % 400;
    if (r < 6) {
      out.push_back(kOdd[rng() % std::size(kOdd)]);
    } else if (r == 6) {
      for (int k = 0, n = 1 + static_cast<int>(rng() % 300); k < n; ++k)
        out.push_back(static_cast<uint8_t>('A' + rng() % 26));
    } else if (r == 7) {
      out.insert(out.end(), 1 + rng() % 5, '\n');
    } else if (r == 8) {
      out.insert(out.end(), 1 + rng() % 12, ' ');
    }
  }
  return out;
}

void expectRoundTrip(const Bytes& input, const StreamSettings& settings, const std::string& what) {
  const Encoded e = encodeText(input, settings);
  const Decoded d = decodeText(e.coded, e.stream, settings);
  ASSERT_EQ(d.output.size(), input.size()) << what;
  EXPECT_TRUE(d.output == input) << what;
  EXPECT_EQ(e.crc, Crc16::of(stringOf(input))) << what;
  EXPECT_EQ(d.crc, e.crc) << what;
  EXPECT_EQ(d.readsPastEnd, 0u) << what;
  // The rules written out plainly (the restore fuzz target's reference) restore it too.
  EXPECT_TRUE(referenceRestore(e.coded, settings, allSideValues(e, settings)) == input) << what;
}

struct Language {
  const char* name;
  bool russian;
  const char* flag;
};
const Language kLanguages[] = {{"English", false, "E"}, {"Russian", true, "R"}};

// Every combination of the six behaviour flags, on small rough texts.
TEST(TextRoundTrip, EveryFlagCombination) {
  const char kFlagLetters[] = {'P', 'C', 'S', 'A', 'W', '1'};
  for (const Language& lang : kLanguages) {
    for (int mask = 0; mask < 64; ++mask) {
      std::string flags = lang.flag;
      for (int k = 0; k < 6; ++k)
        if (mask >> k & 1) flags += kFlagLetters[k];
      const bool crlf = mask >> 1 & 1;
      const Bytes text = roughen(
          makeProse(6000, {.russian = lang.russian, .lineLength = 40 + mask % 30, .crlf = crlf,
                           .allCapsEvery = 11},
                    static_cast<uint32_t>(mask)),
          static_cast<uint32_t>(mask));
      expectRoundTrip(text, textSettings(flags, 30 + mask % 40), std::string(lang.name) + " " + flags);
    }
  }
}

// Several blocks, line states carried across block ends, the flags the analysis would choose.
TEST(TextRoundTrip, LongTextsInSeveralBlocks) {
  for (const Language& lang : kLanguages) {
    for (const char* variant : {"", "1"}) {
      for (bool crlf : {false, true}) {
        const Bytes text = makeProse(
            320000, {.russian = lang.russian, .lineLength = 72, .crlf = crlf, .allCapsEvery = 40},
            crlf ? 7 : 8);
        std::string flags = std::string(lang.flag) + variant + "PSW" + (crlf ? "C" : "");
        expectRoundTrip(text, textSettings(flags, 72), flags);
        expectRoundTrip(roughen(text, 3), textSettings(flags, 72), flags + " rough");
      }
    }
  }
}

// Arbitrary bytes under arbitrary flags and line widths, down to widths of a few columns.
TEST(TextRoundTrip, ArbitraryBytes) {
  std::mt19937 rng(99);
  static const uint8_t kAlphabet[] = {' ', '\n', '\r', 'a', 'h', 't', 'A', 'T', '.', ',', 0xFC,
                                      0xFD, 0xFE, 0x0B, 0xA0, 0x80, 0xE0, 0xA5, 0xAE, 0x61};
  const char kFlagLetters[] = "PCSAW1";
  for (int round = 0; round < 400; ++round) {
    std::string flags = round % 2 ? "E" : "R";
    for (int k = 0; k < 6; ++k)
      if (rng() % 2) flags += kFlagLetters[k];
    const int width = rng() % 3 == 0 ? static_cast<int>(rng() % 5) : 20 + static_cast<int>(rng() % 80);
    Bytes input(rng() % 3000);
    const bool binary = round % 3 == 0;
    for (uint8_t& b : input)
      b = binary ? static_cast<uint8_t>(rng()) : kAlphabet[rng() % std::size(kAlphabet)];
    expectRoundTrip(input, textSettings(flags, width),
                    flags + " width " + std::to_string(width) + " round " + std::to_string(round));
  }
}

// The analysis picks the settings; the encoder and decoder agree on them.
TEST(TextRoundTrip, WithTheAnalysedSettings) {
  const Bytes texts[] = {
      makeProse(100000, {}),
      makeProse(100000, {.crlf = true}),
      makeProse(100000, {.russian = true, .lineLength = 0}),
      makeProse(100000, {.russian = true, .lineLength = 70, .crlf = true}),
      makeProse(60000, {.lineLength = 0, .capitalLineStarts = true}),
  };
  for (const Bytes& text : texts) {
    for (int variant : {0, 1}) {
      InputStream in(std::span<const uint8_t>(text.data(), text.size()));
      const TextAnalysis analysis = analyzeText(in, variant != 0);
      ASSERT_TRUE(analysis.isText);
      StreamSettings settings;
      settings.textMode = true;
      settings.text = analysis.flags;
      settings.lineWidth = analysis.lineWidth;
      expectRoundTrip(text, settings, "flags " + std::to_string(settings.text.toByte()));
    }
  }
}

}  // namespace
}  // namespace tavik
