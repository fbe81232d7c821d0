// Text mode decoder: restoring marked text, undoing the reflow, and staying inside its buffers
// on damaged data.

#include <gtest/gtest.h>

#include <random>

#include "common/error.h"
#include "text_support.h"

namespace tavik {
namespace {

using namespace tavik::testing;

struct DecoderCase {
  const char* name;
  const char* flags;
  std::string coded;
  std::string output;
  int lineWidth = 59;
  std::vector<uint8_t> side = {};
};

void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

const DecoderCase kCases[] = {
    {"EscapedGroupEscape", "E", "\x0B\x0B", "\x0B"},
    {"EscapedBigramCode", "E", "\x0B\xA0", "\xA0"},
    {"Bigram", "E", "\xA0", "th"},
    {"Trigram", "E1", "\xD8", "the"},
    {"Fourgram", "E", "\x80", "ight"},
    {"RussianFourgramOnLatinA", "R", "a", "\xAB\xEC\xAA\xAE"},
    {"RussianEscapedLatin", "R", "\x0B" "a", "a"},
    {"SpacedPeriod", "ES", "end .", "end."},
    {"SpacedCommaAfterSpace", "ES", "a  , b", "a , b"},
    {"SpaceAfterParenthesisStays", "ES", ") ,", ") ,"},
    {"SpacesKeptWithoutFlag", "E", "end .", "end ."},
    {"PaddedLineFeed", "EP", "x \n y", "x\ny"},
    {"PaddedCrLf", "EPC", "x\r\n y", "x\r\ny"},
    {"AllCapsEndsAtComma", "E", "\xFEnasa,", "NASA,"},
    {"AllCapsEndsAtEscapedMark", "E", "\xFE" "ab\xFC\xFD", "AB\xFD"},
    {"AllCapsEscapedLetter", "E", "\xFE" "ab\xFC" "c.", "ABC."},
    {"CapitalMarkWithSpace", "EA", "\xFD the", "The"},
    {"CapitalMarkEscapedLetter", "E", "\xFD\xFC" "a", "A"},
    {"CutOffCapitalMark", "E", "ab\xFD", "ab"},
    {"CutOffCapitalMarkSpace", "EA", "ab\xFD ", "ab"},
    {"CutOffCapitalMarkEscape", "E", "ab\xFD\xFC", "ab"},
    {"CutOffAllCapsMark", "E", "ab\xFE", "ab"},
    {"CutOffTextEscape", "E", "ab\xFC", "ab"},
    {"CutOffGroupEscape", "E", "ab\x0B", "ab"},
    {"LineFeedWithoutItsPadding", "EP", "ab \n", "ab\n"},
    {"ReflowSideValueOne", "EW", "aaaa bbbb cc dd x", "aaaa bbbb cc dd\nx", 10, {1}},
    {"ReflowSideValueOneCrLf", "EWC", "aaaa bbbb cc dd x", "aaaa bbbb cc dd\r\nx", 10, {1}},
    {"ReflowKeptLineUsesSeven", "EW", "aaaaaaaaaa b b b b b b b\naaaa bbbbb x",
     "aaaaaaaaaa b b b b b b b\naaaa bbbbb\nx", 10, {7, 0}},
    {"ReflowWithoutValuesChangesNothing", "EW", "ab        \nab          x",
     "ab        \nab          x", 2, {}},
};

class DecoderCaseTest : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderCaseTest, Restores) {
  const DecoderCase& c = GetParam();
  const StreamSettings settings = textSettings(c.flags, c.lineWidth);
  const Bytes coded = bytesOf(c.coded);
  Bytes stream;
  if (settings.text.reflowLines)
    stream = writeHeaders({{static_cast<int32_t>(coded.size()), c.side}});
  const Decoded d = decodeText(coded, stream, settings);
  EXPECT_EQ(stringOf(d.output), c.output);
  EXPECT_EQ(d.crc, Crc16::of(c.output));
  EXPECT_EQ(d.readsPastEnd, 0u) << "a block header after the last byte was read";
}

INSTANTIATE_TEST_SUITE_P(Examples, DecoderCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextDecoder, IncompleteMarkWaitsForTheNextBlock) {
  const StreamSettings settings = textSettings("EW");
  const Bytes stream = writeHeaders({{3, {}}, {2, {}}});
  InputStream in(std::span<const uint8_t>(stream.data(), stream.size()));
  RangeDecoder coder(in);
  OutputStream out;
  Crc16 crc;
  TextBuffers buffers;
  TextDecoder decoder(out, settings, crc, buffers);
  coder.start();
  EXPECT_EQ(decoder.readBlockHeader(coder), 3);
  for (uint8_t b : bytesOf("ab\xFC")) decoder.acceptCodedByte(b);
  decoder.restoreAccepted();
  EXPECT_EQ(decoder.pendingMarkedBytes(), 1);
  EXPECT_EQ(decoder.readBlockHeader(coder), 2);
  for (uint8_t b : bytesOf("\xFD" "c")) decoder.acceptCodedByte(b);
  decoder.finishMarkedText();
  out.close();
  EXPECT_EQ(stringOf(out.bytes()), "ab\xFD" "c");
}

// Marked text that keeps ending in a line feed or in escapes, over many blocks.
TEST(TextDecoder, LongDeferralsStayBounded) {
  struct Run {
    const char* flags;
    uint8_t byte;
    std::string expected;
  };
  const int n = 300001;
  for (const Run& r : {Run{"E", '\n', std::string(n, '\n')},
                       Run{"EW", '\n', std::string(n, '\n')},
                       Run{"E", 0xFC, std::string(n / 2, '\xFC')},
                       Run{"EWP", '\n', std::string(n, '\n')}}) {
    const StreamSettings settings = textSettings(r.flags);
    const Bytes coded(n, r.byte);
    Bytes stream;
    if (settings.text.reflowLines) {
      std::vector<BlockHeader> blocks;
      for (int left = n; left > 0; left -= 50000) blocks.push_back({std::min(left, 50000), {}});
      stream = writeHeaders(blocks);
    }
    // With padLineFeeds every second line feed is taken for the padding space.
    const std::string expected =
        settings.text.padLineFeeds ? std::string((n + 1) / 2, '\n') : r.expected;
    EXPECT_EQ(stringOf(decodeText(coded, stream, settings).output), expected) << r.flags;
  }
}

// Restored bytes are written out a buffer at a time; long plain runs are cut to fit it. At
// width 0 every space with side value 0 is a line end, two bytes with CR LF.
TEST(TextDecoder, LongRunsFitTheOutputBuffer) {
  struct Run {
    const char* flags;
    int lineWidth;
    std::string coded;
    size_t sideValues;  // all 0
    std::string expected;
  };
  const int n = 50001;
  const Run runs[] = {
      {"EWC", 0, std::string(n, ' '), n, [] {
         std::string s;
         for (int i = 0; i < n; ++i) s += "\r\n";
         return s;
       }()},
      {"EW", 0, std::string(n, ' '), n, std::string(n, '\n')},
      {"E", 59, std::string(n, 'x') + " y", 0, std::string(n, 'x') + " y"},
      {"EW", 59, std::string(n, 'x') + " y", 0, std::string(n, 'x') + " y"},
  };
  for (const Run& r : runs) {
    const StreamSettings settings = textSettings(r.flags, r.lineWidth);
    const Bytes coded = bytesOf(r.coded);
    Bytes stream;
    if (settings.text.reflowLines)
      stream = writeHeaders({{static_cast<int32_t>(coded.size()), Bytes(r.sideValues, 0)}, {0, {}}});
    const Decoded d = decodeText(coded, stream, settings);
    EXPECT_EQ(stringOf(d.output), r.expected) << r.flags << " width " << r.lineWidth;
    EXPECT_EQ(d.crc, Crc16::of(r.expected)) << r.flags;
  }
}

// Coded bytes are expanded in batches of 4096 that also end with each block: a group escape
// as the last byte of a batch or of a block still escapes the next byte.
TEST(TextDecoder, GroupEscapeAcrossBatchesAndBlocks) {
  for (const char* flags : {"E", "EW"}) {
    for (size_t before : {4094u, 4095u, 4096u, 8191u, 10000u}) {
      const std::string coded = std::string(before, 'a') + "\x0B\xA0" + std::string(100, 'b');
      const std::string expected = std::string(before, 'a') + "\xA0" + std::string(100, 'b');
      const StreamSettings settings = textSettings(flags);
      Bytes stream;
      if (settings.text.reflowLines) {
        // The first block ends with the escape.
        const auto first = static_cast<int32_t>(before + 1);
        stream = writeHeaders({{first, {}}, {static_cast<int32_t>(coded.size()) - first, {}}, {0, {}}});
      }
      EXPECT_EQ(stringOf(decodeText(bytesOf(coded), stream, settings).output), expected)
          << flags << " after " << before;
    }
  }
}

// Every block ends with the last line's value unused (its space is held back), so unused
// values are carried into every next block header.
TEST(TextDecoder, SideValuesCarriedOverManyBlocks) {
  const StreamSettings settings = textSettings("EW", 1);
  const int blocks = 12, spaces = 60000;
  std::vector<BlockHeader> headers(blocks, {spaces, Bytes(spaces / 2, 0)});
  const Bytes stream = writeHeaders(headers);
  const Bytes coded(static_cast<size_t>(blocks) * spaces, ' ');
  std::string expected;
  for (int i = 0; i < blocks * spaces / 2; ++i) expected += " \n";
  EXPECT_EQ(stringOf(decodeText(coded, stream, settings).output), expected);
}

TEST(TextDecoder, TooManySideValuesAreCorrupt) {
  OutputStream out;
  RangeEncoder enc(out);
  SideValueTable table;
  codeBlockLength(enc, 10);
  for (int i = 0; i < 2 * kMarkedCapacity + 10; ++i) {
    table.code(enc, 3);
    table.update(3);
  }
  enc.flush();
  out.close();
  const Bytes stream = out.bytes();
  InputStream in(std::span<const uint8_t>(stream.data(), stream.size()));
  RangeDecoder coder(in);
  OutputStream restored;
  Crc16 crc;
  TextBuffers buffers;
  TextDecoder decoder(restored, textSettings("EW"), crc, buffers);
  coder.start();
  EXPECT_THROW(decoder.readBlockHeader(coder), Error);
}

// Random coded bytes and random block headers under random flags: the decoder either finishes,
// with the CRC of what it wrote and no more than a coded byte can expand to (four marked bytes,
// each at most a CR LF), or reports corrupt data. Both happen.
TEST(TextDecoder, RandomDataFinishesWithinBoundsOrIsCorrupt) {
  std::mt19937 rng(11);
  const char* flagSets[] = {"E", "E1WPS", "R1WCA", "EWCPSA", "R", "WP", "E1W"};
  int finished = 0;
  int corrupt = 0;
  for (int round = 0; round < 200; ++round) {
    StreamSettings settings = textSettings(flagSets[round % 7], static_cast<int>(rng() % 100));
    Bytes coded(1 + rng() % 4000);
    const uint32_t bias = rng() % 4;
    for (uint8_t& b : coded) {
      const uint32_t r = rng();
      b = static_cast<uint8_t>(bias == 0 || r % 4 ? r >> 8 : 0xFA + (r >> 8) % 6);  // marks often
    }
    Bytes stream(rng() % 200);
    for (uint8_t& b : stream) b = static_cast<uint8_t>(rng());
    try {
      const Decoded d = decodeText(coded, stream, settings);
      Crc16 crc;
      crc.update(std::span<const uint8_t>(d.output.data(), d.output.size()));
      EXPECT_EQ(d.crc, crc.value()) << "round " << round;
      EXPECT_LE(d.output.size(), 8 * coded.size()) << "round " << round;
      ++finished;
    } catch (const Error& error) {
      EXPECT_EQ(error.status(), Status::kCorrupt) << "round " << round;
      ++corrupt;
    }
  }
  EXPECT_GT(finished, 0);
  EXPECT_GT(corrupt, 0);
}

}  // namespace
}  // namespace tavik
