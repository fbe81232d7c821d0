// Text mode encoder: marked text, letter groups, line reflow with its side values, blocks.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include <unistd.h>

#include "text_support.h"

namespace tavik {
namespace {

using namespace tavik::testing;

// Checks what the text encoder emits: marked text, coded bytes, side values, CRC and byte counts.
// Tests go through encodeText, which pulls blocks until an empty one arrives, apart from one that
// drives TextEncoder directly. The table test runs each entry of kCases; the others cover
// character counts, exhaustion, the block limit and file buffer boundaries. The table, block-limit
// and file tests also decode the result and expect the input back.
std::string capitals(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}
// Adding 0x20 turns 'A' (0x41) into 'a' (0x61); this holds only for ASCII capitals, so the input
// must contain nothing else.
std::string smallOf(const std::string& s) {
  std::string r;
  for (char c : s) r += static_cast<char>(c + 0x20);
  return r;
}

// A coded value of nullopt leaves the coded bytes unchecked, though the round trip still runs. The
// side values belong to the first block header and are compared only when the flags contain W.
struct EncoderCase {
  const char* name;
  const char* flags;
  std::string input;
  std::string marked;
  std::optional<std::string> coded;
  int lineWidth = 59;
  std::vector<uint8_t> side = {};
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

// Literals are split after some hex escapes because "\xA0e" would read the e as a third hex digit.
// In ReflowOneSpaceBeyond the width is 10: "aaaa bbbb " fills it, one space follows in "cc dd", so
// the line feed becomes a space and the side value is 1. Nine columns fall short and keep the line
// feed without a value; seven spaces beyond the width give 7 but also keep it.
const EncoderCase kCases[] = {
    {"CapitalWordVariant1", "E1", "The quick", "\xFDthe quick", "\xFD\xD8 \xCCick"},
    {"CapitalWordVariant0", "E", "The quick", "\xFDthe quick", "\xFD\xA0" "e quick"},
    {"SpaceAfterCapMark", "EA", "The", "\xFD the", std::nullopt},
    {"ShortBlockIsLiteral", "E1", "The", "\xFDthe", "\xFDthe"},
    {"AllCapsWithSpacedPunctuation", "ES", "NASA,", "\xFEnasa ,", std::nullopt},
    {"TwoCapitalsThenSmall", "E", "ABc", "ABc", std::nullopt},
    {"SingleCapitalBeforeSpace", "E", "I am", "I am", std::nullopt},
    {"SingleCapitalBeforePeriod", "E", "A.", "A.", std::nullopt},
    {"SingleCapitalBeforePeriodSpaced", "ES", "A.", "A .", std::nullopt},
    {"CapitalRunAtEnd", "E", "ok NASA", "ok \xFEnasa", std::nullopt},
    {"CapitalsOf300", "E", capitals(300), capitals(255) + "\xFE" + smallOf(capitals(300).substr(255)),
     std::nullopt},
    {"MarkByteEscaped", "E", std::string("a\xFD" "b"), "a\xFC\xFD" "b", std::nullopt},
    {"GroupEscapeTwice", "E", "a\x0B" "b", "a\xFC\x0B" "b", "a\xFC\x0B\x0B" "b"},
    {"CyrillicLetterInEnglish", "E", "x\xA0y", "x\xA0y", "x\x0B\xA0y"},
    {"UnusedCodeNotEscaped", "E", "a\xA6" "b", "a\xA6" "b", "a\xA6" "b"},
    {"LatinCodesInRussian", "R", "abcdefghij", "abcdefghij",
     "\x0B" "a\x0B" "b\x0B" "c\x0B" "d\x0B" "e\x0B" "f\x0B" "g\x0B" "hij"},
    {"TrigramOfFourgramNeverUsed", "E1", "sigh. and", "sigh. and", "si\xAD. and"},
    {"RussianTrigramOfFourgramNeverUsed", "R1", "\xA5\xE0\xA5\xE2 \xAF\xAE\xAF",
     "\xA5\xE0\xA5\xE2 \xAF\xAE\xAF", "\xB7\xBC \xAF\xAE\xAF"},
    {"PaddedLineFeed", "EP", "ab\ncd", "ab \n cd", std::nullopt},
    {"PaddedCrLf", "EPC", "ab\r\ncd", "ab\r\n cd", std::nullopt},
    {"SpacedPeriod", "ES", "end.", "end .", std::nullopt},
    {"SpacedCommaAfterSpace", "ES", "a , b", "a  , b", std::nullopt},
    {"NoSpaceAfterParenthesis", "ES", "),", "),", std::nullopt},
    {"ReflowOneSpaceBeyond", "EW", "aaaa bbbb cc dd\nx", "aaaa bbbb cc dd x", std::nullopt, 10, {1}},
    {"ReflowShortLineKept", "EW", "aaaa bbbb\nx", "aaaa bbbb\nx", std::nullopt, 10, {}},
    {"ReflowExactWidth", "EW", "aaaa bbbbb\nx", "aaaa bbbbb x", std::nullopt, 10, {0}},
    {"ReflowSevenSpacesKept", "EW", "aaaaaaaaaa b b b b b b b\nx", "aaaaaaaaaa b b b b b b b\nx",
     std::nullopt, 10, {7}},
    {"ReflowCrLf", "EWC", "aaaa bbbb cc dd\r\nx", "aaaa bbbb cc dd x", std::nullopt, 10, {1}},
    {"ReflowLoneCrIsOrdinary", "EW", "aaaa\rbbbbb\nx", "aaaa\rbbbbb x", std::nullopt, 10, {0}},
    {"ReflowLoneLfIsOrdinary", "EWC", "aaaa\nbbbbb\r\nx", "aaaa\nbbbbb x", std::nullopt, 10, {0}},
    {"ReflowKeptCrLfPadded", "EWCP", "aaaa\r\nx", "aaaa\r\n x", std::nullopt, 10, {}},
};

class EncoderCaseTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderCaseTest, MarksCodesAndSideValues) {
  const EncoderCase& c = GetParam();
  const StreamSettings settings = textSettings(c.flags, c.lineWidth);
  const Encoded e = encodeText(bytesOf(c.input), settings);
  // Fatal on failure, because marked[0] is indexed next.
  ASSERT_EQ(e.marked.size(), 1u);
  EXPECT_EQ(stringOf(e.marked[0]), c.marked);
  if (c.coded) {
    EXPECT_EQ(stringOf(e.coded), *c.coded);
  }
  EXPECT_EQ(e.crc, Crc16::of(c.input));
  EXPECT_EQ(e.textBytesProduced, static_cast<int32_t>(e.coded.size()));
  if (settings.text.reflowLines) {
    // Two headers are read for one block of text, since encodeText writes a header for the empty
    // block too before it stops.
    const auto headers = readHeaders(e.stream, 2);
    EXPECT_EQ(headers[0].length, static_cast<int32_t>(e.coded.size()));
    EXPECT_EQ(headers[0].sideValues, c.side);
    EXPECT_EQ(headers[1].length, 0);  // the final, empty block
    EXPECT_TRUE(headers[1].sideValues.empty());
  } else {
    // With no header written, the stream holds just what flushing the unused range coder leaves:
    // four zero bytes.
    EXPECT_TRUE(e.stream.size() == 4 && e.stream == Bytes(4, 0)) << "no block headers";
  }
  // And back.
  EXPECT_EQ(stringOf(decodeText(e.coded, e.stream, settings).output), c.input);
}

INSTANTIATE_TEST_SUITE_P(Examples, EncoderCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The input has 18 bytes: 15 before the line end, CR, LF and x. The pair is counted once, hence
// 17.
TEST(TextEncoder, ReflowedCrLfCountsAsOneCharacter) {
  const Encoded e = encodeText(bytesOf("aaaa bbbb cc dd\r\nx"), textSettings("EWC", 10));
  EXPECT_EQ(e.textBytesRead, 17);
}

TEST(TextEncoder, TwoByteTextIsOneLiteralBlockThenExhausted) {
  const Bytes input = bytesOf("a ");
  InputStream in(std::span<const uint8_t>(input.data(), input.size()));
  Crc16 crc;
  TextBuffers buffers;
  TextEncoder encoder(in, textSettings("E"), crc, buffers);
  const std::span<const uint8_t> block = encoder.fillTextBlock();
  EXPECT_EQ(Bytes(block.begin(), block.end()), input);
  // The empty block is the end signal on which encodeText's loop stops.
  EXPECT_TRUE(encoder.fillTextBlock().empty());
  EXPECT_EQ(encoder.textBytesRead(), 2);
  EXPECT_EQ(encoder.textBytesProduced(), 2);
}

TEST(TextEncoder, BlocksEndAtTheLimitAndCarryLineState) {
  // 'a' is never part of a group that ends in 'a', so every marked byte is one coded byte.
  std::string input;
  // Each line has 28 bytes, so the loop stops at 7143 lines, 200004 bytes. With width 19 the
  // second word ends exactly at the width and the space after it is the one beyond.
  for (int i = 0; input.size() < 200000; ++i) input += "aaaaaaaaa aaaaaaaaa aaaaaaa\n";
  const StreamSettings settings = textSettings("EW", 19);
  const Encoded e = encodeText(bytesOf(input), settings);
  ASSERT_EQ(e.marked.size(), 2u);
  // 131072 is 4681 whole lines plus 4 bytes, so the block ends inside a line. If the column
  // restarted at 0 in the next block, the rest of that line would reach the width only in its last
  // word and give side value 0 instead of 1.
  EXPECT_EQ(e.marked[0].size(), 131072u);
  const auto headers = readHeaders(e.stream, 3);
  EXPECT_EQ(headers[0].length, 131072);
  EXPECT_EQ(headers[0].length + headers[1].length, static_cast<int32_t>(e.coded.size()));
  EXPECT_EQ(headers[2].length, 0);
  // Every line reaches the width with one space beyond it before its line end.
  const size_t lines = input.size() / 28;
  EXPECT_EQ(headers[0].sideValues.size() + headers[1].sideValues.size(), lines);
  for (const auto& h : headers)
    for (uint8_t v : h.sideValues) EXPECT_EQ(v, 1);
  EXPECT_EQ(stringOf(decodeText(e.coded, e.stream, settings).output), input);
}

// A file is read a buffer (64 KB) at a time. Whatever falls on a buffer boundary (a CR LF, a
// capital and its next letter, a run of capitals, an escaped byte, a reflowed line end), the
// coded text, block headers, CRC and progress count equal those of the same text in memory.
TEST(TextEncoder, BufferBoundariesOfAFileChangeNothing) {
  constexpr size_t kFileBuffer = 65536;
  const std::string snippets[] = {"\r\n", "NASA, ", "The ", "ABc", "\xFC\x0B\xFD", " aa\r\nbb"};
  const char* const flagSets[] = {"EWC", "EW", "EPSA1", "R1SWC"};
  ProseOptions o;
  o.crlf = true;
  o.lineLength = 41;  // one space at most beyond the width 40: line ends become spaces
  o.allCapsEvery = 11;
  const Bytes prose = makeProse(2 * kFileBuffer, o);
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tavik-chunks-" + std::to_string(::getpid()))).string();
  for (const std::string& snippet : snippets) {
    // Both ends are included: split 0 puts the whole snippet after the boundary, split size() puts
    // it all before. For "\r\n" with split 1, 65535 bytes of prose come first, so CR is the last
    // byte of one buffer and LF the first of the next.
    for (size_t split = 0; split <= snippet.size(); ++split) {
      // The buffer boundary falls before snippet[split].
      Bytes input(prose.begin(), prose.begin() + static_cast<ptrdiff_t>(kFileBuffer - split));
      input.insert(input.end(), snippet.begin(), snippet.end());
      input.insert(input.end(), prose.begin(), prose.begin() + 1000);
      {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), f), input.size());
        // Closing flushes the stdio buffer; the file must be complete before InputStream opens the
        // same path.
        std::fclose(f);
      }
      for (const char* flags : flagSets) {
        const StreamSettings settings = textSettings(flags, 40);
        const std::string what = std::string(flags) + " split " + std::to_string(split) + " of " + snippet;
        // Opened anew for each flag set, because encoding reads the stream to its end.
        InputStream file(path);
        ASSERT_TRUE(file.isOpen());
        const Encoded fromFile = encodeText(file, settings);
        const Encoded fromMemory = encodeText(input, settings);
        EXPECT_EQ(fromFile.coded, fromMemory.coded) << what;
        EXPECT_EQ(fromFile.stream, fromMemory.stream) << what;
        // Comparing with a CRC taken straight from the input catches an error that both encodings
        // would share.
        EXPECT_EQ(fromFile.crc, Crc16::of(stringOf(input))) << what;
        EXPECT_EQ(fromFile.crc, fromMemory.crc) << what;
        EXPECT_EQ(fromFile.textBytesRead, fromMemory.textBytesRead) << what;
        EXPECT_EQ(decodeText(fromFile.coded, fromFile.stream, settings).output, input) << what;
      }
    }
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tavik
