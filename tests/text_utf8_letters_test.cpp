// UTF-8 letters as single bytes: which blocks qualify, the rule that gives each character its
// byte, the stored map and what it refuses, and the way back.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/generate.h"
#include "text/utf8_letters.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::utf8Of;

TEST(Utf8Letters, WhichBlocksQualify) {
  struct Case {
    const char* name;
    std::string bytes;
    bool qualifies;
  };
  std::u32string many;
  for (char32_t c = 0x3B1; c < 0x3B1 + 129; ++c) many += c;
  const Case cases[] = {
      {"Russian", utf8Of(U"Привет, мир!"), true},
      {"only ASCII", "plain text", false},
      {"empty", "", false},
      {"128 characters", utf8Of(many.substr(0, 128)), true},
      {"129 characters", utf8Of(many), false},
      {"a character beyond the BMP", utf8Of(U"a\U0001F600b"), true},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lone continuation byte", "a\x80z", false},
      {"cut sequence", "ab\xD0", false},
      {"latin-1 byte", "caf\xE9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LetterMap::of(bytesOf(c.bytes)).has_value(), c.qualifies) << c.name;
}

// Code page 866 characters take their values there; the others the values that those leave free,
// from 0x80 on, in character order; and back to the same UTF-8.
TEST(Utf8Letters, ByteValuesFollowTheRule) {
  const std::string text = utf8Of(U"Ёж «ёлка» — Ω α ☺ Я");
  const std::optional<LetterMap> map = LetterMap::of(bytesOf(text));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size(), 13u);
  Bytes single;
  map->toBytes(bytesOf(text), single);
  // Ё ж ё л к а Я have their code page 866 values; « » Ω α — ☺ (U+AB, U+BB, U+3A9, U+3B1,
  // U+2014, U+263A) take 0x80 ... 0x85, which no character of this text holds in the code page.
  const Bytes expected = {0xF0, 0xA6, ' ',  0x80, 0xF1, 0xAB, 0xAA, 0xA0, 0x81, ' ',
                          0x84, ' ',  0x82, ' ',  0x83, ' ',  0x85, ' ',  0x9F};
  EXPECT_EQ(single, expected);
  Bytes back;
  ASSERT_TRUE(map->toUtf8(single, back));
  EXPECT_EQ(back, bytesOf(text));
  // A byte that stands for no character of the map.
  EXPECT_FALSE(map->toUtf8(Bytes{'a', 0x86}, back));
  // No more bytes than the limit: Я is two.
  back.clear();
  EXPECT_TRUE(map->toUtf8(Bytes{'a', 0x9F}, back, 3));
  back.clear();
  EXPECT_FALSE(map->toUtf8(Bytes{'a', 0x9F}, back, 2));
}

// The stored map: an alphabet costs a few bytes, and a read gives the same map.
TEST(Utf8Letters, StoredMapRoundTrip) {
  std::u32string russian = U"«»—…№";
  for (char32_t c = U'А'; c <= U'я'; ++c) russian += c;
  russian += U"Ёё";
  const std::optional<LetterMap> map = LetterMap::of(bytesOf(utf8Of(russian)));
  ASSERT_TRUE(map.has_value());
  Bytes stored;
  map->write(stored);
  EXPECT_LE(stored.size(), 20u);
  stored.push_back(0x55);  // what follows the map stays unread
  std::span<const uint8_t> in(stored);
  const std::optional<LetterMap> read = LetterMap::read(in);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->characters(), map->characters());
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0], 0x55);
}

TEST(Utf8Letters, DamagedMapsAreRefused) {
  struct Case {
    const char* name;
    Bytes stored;
  };
  const Case cases[] = {
      {"empty", {}},
      {"no runs", {0}},
      {"cut after the run count", {1}},
      {"cut inside a run", {1, 0x10}},
      {"run of length 0", {1, 0x10, 0}},
      {"more than 128 characters", {2, 0, 100, 1, 29}},
      {"two runs that touch (one run written as two)", {2, 0, 5, 0, 5}},
      {"run count above 128", {0x81, 0x01}},
      {"a surrogate", {1, 0xD0, 0xAF, 0x03, 1}},  // U+D850
      {"beyond U+10FFFF", {1, 0xFF, 0xFF, 0x43, 1}},
      {"a number not in its shortest form", {1, 0x80, 0x00, 1}},
      {"a number of four bytes", {1, 0x80, 0x80, 0x80, 0x01, 1}},
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> in(c.stored);
    EXPECT_FALSE(LetterMap::read(in).has_value()) << c.name;
  }
}

// A block may end only between characters.
TEST(Utf8Letters, BlocksEndBetweenCharacters) {
  const std::string text = utf8Of(U"abж—😀");  // 1, 1, 2, 3 and 4 bytes
  const Bytes bytes = bytesOf(text);
  const size_t ends[] = {0, 1, 2, 2, 4, 4, 4, 7, 7, 7, 7, 11};  // for each length 0 ... 11
  for (size_t length = 0; length <= bytes.size(); ++length)
    EXPECT_EQ(LetterMap::wholeCharacters(std::span(bytes).first(length)), ends[length]) << length;
}

}  // namespace
}  // namespace tavik
