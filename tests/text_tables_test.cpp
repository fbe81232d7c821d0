// Text tables: character classes, letter groups, the encoder's trie and the decoder's map.

#include <gtest/gtest.h>

#include <set>

#include "text/text_tables.h"

namespace tavik {
namespace {

const CharClasses& cc = kCharClasses;

TEST(TextTables, CaseMappingsOfCodePage866AndAscii) {
  EXPECT_EQ(cc.upperOf[0xA5], 0x85);  // е → Е
  EXPECT_EQ(cc.upperOf[0xE5], 0x95);  // х → Х
  EXPECT_EQ(cc.lowerOf[0x9F], 0xEF);  // Я → я
  EXPECT_EQ(cc.lowerOf[0x8F], 0xAF);  // П → п
  EXPECT_EQ(cc.lowerOf['Q'], 'q');
  EXPECT_EQ(cc.upperOf['z'], 'Z');
  EXPECT_FALSE(cc.isLetter[0xF1]);  // ё
  EXPECT_FALSE(cc.isLetter[0xF0]);  // Ё
  EXPECT_FALSE(cc.isLetter[0xB0]);
  EXPECT_TRUE(cc.isLetter[0xEF]);
  EXPECT_EQ(cc.upperOf['A'], 0);
  EXPECT_EQ(cc.lowerOf['a'], 0);
  // Every capital and its small letter map onto each other.
  for (int x = 0; x < 256; ++x) {
    if (cc.isUpper[x]) {
      EXPECT_TRUE(cc.isLetter[x]);
      EXPECT_EQ(cc.upperOf[cc.lowerOf[x]], x) << x;
    }
  }
}

TEST(TextTables, DelimitersAndWordBreaks) {
  EXPECT_TRUE(cc.isWordBreak[0x09]);
  EXPECT_FALSE(cc.isWordBreak[0x20]);
  EXPECT_TRUE(cc.isDelimiter[0x20]);
  EXPECT_TRUE(cc.isWordBreak[')']);
  EXPECT_FALSE(cc.isWordBreak['-']);
  EXPECT_TRUE(cc.isDelimiter['-']);
  int breaks = 0, delimiters = 0;
  for (int x = 0; x < 256; ++x) {
    breaks += cc.isWordBreak[x];
    delimiters += cc.isDelimiter[x];
  }
  EXPECT_EQ(breaks, 13);
  EXPECT_EQ(delimiters, 26);
}

struct GroupSet {
  const char* name;
  const char* flags;  // E/R, 1 for variant 1
  int bigrams, trigrams, fourgrams;
  int bigramBase, trigramBase, fourgramBase;
};

void PrintTo(const GroupSet& c, std::ostream* os) { *os << c.name; }

TextFlags flagsOf(std::string_view f) {
  TextFlags t;
  t.englishText = f.find('E') != f.npos;
  t.russianText = f.find('R') != f.npos;
  t.variant = f.find('1') != f.npos;
  return t;
}

const GroupSet kGroupSets[] = {
    {"English0", "E", 6, 0, 15, 160, 216, 128},
    {"English1", "E1", 56, 29, 15, 160, 216, 128},
    {"Russian0", "R", 10, 0, 8, 176, 242, 97},
    {"Russian1", "R1", 46, 10, 8, 176, 242, 97},
};

class GroupSetTest : public ::testing::TestWithParam<GroupSet> {};

TEST_P(GroupSetTest, CountsCodesAndLookupsAgree) {
  const GroupSet& g = GetParam();
  const LetterGroups groups = selectLetterGroups(flagsOf(g.flags));
  EXPECT_EQ(groups.bigrams.count, g.bigrams);
  EXPECT_EQ(groups.trigrams.count, g.trigrams);
  EXPECT_EQ(groups.fourgrams.count, g.fourgrams);
  EXPECT_EQ(groups.bigrams.base, g.bigramBase);
  EXPECT_EQ(groups.trigrams.base, g.trigramBase);
  EXPECT_EQ(groups.fourgrams.base, g.fourgramBase);

  const GroupTrie trie(groups);
  const GroupCodeMap map = buildGroupCodeMap(groups);
  std::set<int> codes;
  auto check = [&](const GroupList& list, uint8_t mapValue) {
    for (int i = 0; i < list.count; ++i) {
      const std::string_view letters = list.group(i);
      const int code = list.base + i;
      EXPECT_TRUE(codes.insert(code).second) << "code used twice: " << code;
      // The trie leads along the letters to the code.
      int32_t node = trie.root(static_cast<uint8_t>(letters[0]));
      ASSERT_NE(node, GroupTrie::kNone);
      for (size_t k = 1; k + 1 < letters.size(); ++k) {
        node = trie.entry(node, static_cast<uint8_t>(letters[k])).child;
        ASSERT_NE(node, GroupTrie::kNone);
      }
      EXPECT_EQ(trie.entry(node, static_cast<uint8_t>(letters.back())).code, code);
      EXPECT_TRUE(trie.codeInUse()[code]);
      EXPECT_EQ(map[code], mapValue == 0 ? i : mapValue);
      // Groups are small letters only.
      for (char c : letters) EXPECT_TRUE(isSmallLetter(static_cast<uint8_t>(c)));
    }
  };
  check(groups.bigrams, 0);
  check(groups.trigrams, kMapTrigram);
  check(groups.fourgrams, kMapFourgram);

  // Codes stay clear of the escapes and marks; nothing else is in use or mapped.
  for (int b : {0x0B, 0xFC, 0xFD, 0xFE}) EXPECT_FALSE(codes.count(b)) << b;
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(trie.codeInUse()[b], codes.count(b) == 1 || b == kGroupEscape) << b;
    if (!codes.count(b)) {
      EXPECT_EQ(map[b], kMapLiteral) << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, GroupSetTest, ::testing::ValuesIn(kGroupSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextTables, SharedEntryHoldsBigramAndTrigram) {
  const LetterGroups groups = selectLetterGroups(flagsOf("E1"));
  const GroupTrie trie(groups);
  const GroupTrie::Entry& ea = trie.entry(trie.root('e'), 'a');
  EXPECT_EQ(ea.code, 160 + 6);                      // ea
  EXPECT_EQ(trie.entry(ea.child, 'd').code, 216 + 18);  // ead
}

TEST(TextTables, NoLanguageMeansNoGroups) {
  const LetterGroups groups = selectLetterGroups(TextFlags{});
  const GroupCodeMap map = buildGroupCodeMap(groups);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(map[b], kMapLiteral);
}

}  // namespace
}  // namespace tavik
